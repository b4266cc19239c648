// Serves the engine's start and stop: the mesh-buffer system.
#include <pipeline/qelcoremeshbuffer.hpp>
#include <pipeline/qelcorevertexbuffer.hpp>

#include <engine/qelapivertexbuffer.hpp>

// Describes the simple mesh vertex (position at byte 0, colour at 12, texture coordinates at 16)
// and frees the mesh-buffer draw state at shutdown.
void InitMBSimpleVertexDescriptor()
{
    QelMBVertexDescriptor_t& d = QelMBSimpleVertex_t::VertexDescriptor;
    d = QelMBVertexDescriptor_t();
    d.m_iStride = int16_t(sizeof(QelMBSimpleVertex_t));
    d.m_iPosOfs = 0;
    d.m_iColorOfs = 12;
    d.m_iTexCoordOfs[0] = 16;
}

void DeInitMeshBufferSystem()
{
    FreeMeshBufferDrawState();
}
