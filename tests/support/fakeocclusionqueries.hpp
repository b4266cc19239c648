// A fake NV_occlusion_query back end for tests of the query passes: names from 100 on, a pixel count
// per name (5 unless set), and the names begun and deleted in order.
#pragma once

#include <renderer/qelcoreopengl.hpp>

#include <GL/gl.h>

#include <map>
#include <vector>

namespace qtest
{

struct FakeOcclusionQueries
{
    GLuint next = 100;
    std::map<GLuint, GLuint> pixels;
    std::vector<GLuint> begun;
    std::vector<GLuint> deleted;

    // Puts the fake's entry points into g_GL and sets the extension flag; the test restores both.
    void Install();
};

// The fake the entry points serve.
inline FakeOcclusionQueries* g_pFakeOcclusionQueries = nullptr;

namespace fakequeries
{
inline void GLAPIENTRY Gen(GLsizei n, GLuint* ids)
{
    for (GLsizei i = 0; i < n; ++i)
        ids[i] = g_pFakeOcclusionQueries->next++;
}
inline void GLAPIENTRY Delete(GLsizei n, const GLuint* ids)
{
    for (GLsizei i = 0; i < n; ++i)
        g_pFakeOcclusionQueries->deleted.push_back(ids[i]);
}
inline void GLAPIENTRY Begin(GLuint id)
{
    g_pFakeOcclusionQueries->begun.push_back(id);
}
inline void GLAPIENTRY End() {}
inline void GLAPIENTRY Getuiv(GLuint id, GLenum, GLuint* params)
{
    const auto found = g_pFakeOcclusionQueries->pixels.find(id);
    *params = found == g_pFakeOcclusionQueries->pixels.end() ? 5 : found->second;
}
} // namespace fakequeries

inline void FakeOcclusionQueries::Install()
{
    g_pFakeOcclusionQueries = this;
    GLExtensions.occlusion_query = 1;
    g_GL.GenOcclusionQueriesNV = fakequeries::Gen;
    g_GL.DeleteOcclusionQueriesNV = fakequeries::Delete;
    g_GL.BeginOcclusionQueryNV = fakequeries::Begin;
    g_GL.EndOcclusionQueryNV = fakequeries::End;
    g_GL.GetOcclusionQueryuivNV = fakequeries::Getuiv;
}

} // namespace qtest
