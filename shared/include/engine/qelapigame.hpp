// QelGame_cl (Quelta::Game): the game service: global listeners, the message queue, the freeing of
// removed entities and of every world object, and the per-frame hooks of the frame loop; debug
// lines, boxes, frustums and triangles queued for the frame; random numbers; screenshots, read-back
// and projection of points; lists of world primitives and surfaces; visibility portals by key.
//
// So far the world objects it frees are the entities, screen masks and light sources; entity
// creation and searches come with the entities.
#pragma once

#include <engine/qelapitransparency.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vrenderinterface.hpp>
#include <kesto/vvertex.hpp>

#include <cstdint>

class QelBase_cl;
class QelBoundingBox_cl;
class QelFrustum_cl;
class QelGlobalListener_cl;
class QelMatrix3x3_cl;
class QelVector_cl;

// One queued debug line.
struct DebugLine_t
{
    float x1, y1, z1; // start point
    float x2, y2, z2; // end point
    float fWidth;     // pixels
    uint8_t r, g, b;
    uint8_t b2D; // 0 world space, 1 screen pixels (z of both points 0)
};

// One queued debug triangle: three corners, its colour (alpha included) and its render state.
struct DebugTriangle_t
{
    VVertex3f vCorners[3];
    VColorRef colour;
    SimpleRenderState_t renderState;
};
static_assert(sizeof(DebugTriangle_t) == 44, "a debug triangle is 44 bytes");

// One message waiting in the queue. The queue holds plain pointers, no references.
struct QueuedMessage_t
{
    QelBase_cl* pDest = nullptr;
    int iId = 0;
    int iParam1 = 0;
    int iParam2 = 0;

    bool operator==(const QueuedMessage_t& other) const
    {
        return pDest == other.pDest && iId == other.iId && iParam1 == other.iParam1 &&
               iParam2 == other.iParam2;
    }
};

class QelGame_cl
{
public:
    QelGame_cl() = default;
    QelGame_cl(const QelGame_cl&) = delete;
    QelGame_cl& operator=(const QelGame_cl&) = delete;

    // False for null or an already registered listener; otherwise lists it in the first free slot.
    int AddGlobalListener(QelGlobalListener_cl* listener) { return AddGlobalListenerEntry(listener); }
    // False for null or a listener that is not registered; otherwise unlists it.
    int RemoveGlobalListener(QelGlobalListener_cl* listener) { return RemoveGlobalListenerEntry(listener); }
    void RemoveAllGlobalListeners();
    void NotifyListenersNewWorldLoaded();
    void NotifyListenersUnloadWorld();

    // Messages: SendMsg delivers at once; PostMsg queues, and ProcessMessageQueue delivers the
    // queue in posting order (messages posted meanwhile in the same call). A null destination is
    // an assertion and nothing happens.
    void SendMsg(QelBase_cl* dest, int id, int param1, int param2);
    void PostMsg(QelBase_cl* dest, int id, int param1, int param2);
    void ProcessMessageQueue();
    // Empties the queue and lets go of its storage.
    void FreeMessageQueue();
    int GetMessageCount() const { return m_iMessageCount; }
    // Drops the queued messages for an object that is freed before the queue reaches them.
    void DropMessagesTo(const QelBase_cl* dest);

    // Frees every listed entity that is marked removed.
    void FreeRemovedEntities();
    // Frees every entity (DeInitFunction, owned strings, the object); returns how many.
    int FreeAllEntities();
    // Frees every world object, pass after pass until one frees nothing; true when anything was
    // freed.
    bool FreeAllWorldObjects();
    // The number of listed entities.
    int CountEntities() const;

    // Engine-internal steps of the frame loop and of world loading.
    void PrepareWorld();
    void DeInitWorld();
    void HandleParticleGroups() {}
    // The texture animations by the timer's frame time.
    void HandleTextureAnimations();
    void UpdateVisibilityAreaPositions() {}
    // Input and window messages, and the timer skips the paused time.
    void Pause();

    // Debug drawing. Everything queued is drawn once by RenderLines in the current frame (in
    // render contexts whose render flags have 0x2000) and dropped by ResetLineBuffer after the
    // buffer swap. A line of width 0 or less is not queued. The forms with three colour bytes take
    // alpha 0.
    void DrawSingleLine(const QelVector_cl& a, const QelVector_cl& b, VColorRef colour, float width = 1.0f);
    void DrawSingleLine(float x1, float y1, float z1, float x2, float y2, float z2, VColorRef colour,
                        float width = 1.0f);
    void DrawSingleLine(const QelVector_cl& a, const QelVector_cl& b, uint8_t red, uint8_t green,
                        uint8_t blue, float width = 1.0f)
    {
        DrawSingleLine(a, b, VColorRef(red, green, blue, 0), width);
    }
    void DrawSingleLine(float x1, float y1, float z1, float x2, float y2, float z2, uint8_t red,
                        uint8_t green, uint8_t blue, float width = 1.0f)
    {
        DrawSingleLine(x1, y1, z1, x2, y2, z2, VColorRef(red, green, blue, 0), width);
    }
    // A line in screen pixels.
    void DrawSingleLine2D(float x1, float y1, float x2, float y2, VColorRef colour, float width = 1.0f);
    void DrawSingleLine2D(float x1, float y1, float x2, float y2, uint8_t red, uint8_t green, uint8_t blue,
                          float width = 1.0f)
    {
        DrawSingleLine2D(x1, y1, x2, y2, VColorRef(red, green, blue, 0), width);
    }
    // The flags are the 16-bit flags word of the triangle's render state.
    void DrawSingleTriangle(const QelVector_cl& a, const QelVector_cl& b, const QelVector_cl& c,
                            VColorRef colour, QEL_TransparencyType transparency = QEL_TRANSP_NONE,
                            int flags = 1);
    // The twelve edges of an axis-aligned box.
    void DrawSimpleBox(float x1, float y1, float z1, float x2, float y2, float z2, VColorRef colour,
                       float width = 1.0f);
    void DrawSimpleBox(float x1, float y1, float z1, float x2, float y2, float z2, uint8_t red, uint8_t green,
                       uint8_t blue, float width = 1.0f)
    {
        DrawSimpleBox(x1, y1, z1, x2, y2, z2, VColorRef(red, green, blue, 0), width);
    }
    void DrawBoundingBox(const QelBoundingBox_cl& box, VColorRef colour, float width = 1.0f);
    void DrawBoundingBox(const QelBoundingBox_cl& box, uint8_t red, uint8_t green, uint8_t blue,
                         float width = 1.0f)
    {
        DrawBoundingBox(box, VColorRef(red, green, blue, 0), width);
    }
    // The box's edges with each corner rotated (rotation · corner) and then moved by position.
    void DrawOrientedBoundingBox(const QelBoundingBox_cl& box, const QelMatrix3x3_cl& rotation,
                                 const QelVector_cl& position, VColorRef colour, float width = 1.0f);
    void DrawOrientedBoundingBox(const QelBoundingBox_cl& box, const QelMatrix3x3_cl& rotation,
                                 const QelVector_cl& position, uint8_t red, uint8_t green, uint8_t blue,
                                 float width = 1.0f)
    {
        DrawOrientedBoundingBox(box, rotation, position, VColorRef(red, green, blue, 0), width);
    }
    // A cube of edge `size` around the centre, width 1.
    void DrawCube(const QelVector_cl& centre, float size, VColorRef colour);
    // The frustum's four edges from the corners outwards (each `length` long) with the width, the
    // rectangle of its corners with width 1, and the far rectangle with the width.
    void DrawFrustum(const QelFrustum_cl& frustum, float length, VColorRef colour, float width = 1.0f);
    // Draws the queued triangles, then the queued lines, into the current render context.
    void RenderLines();
    // Drops everything queued and lets go of the storage.
    void ResetLineBuffer();
    int GetDebugLineCount() const { return m_iDebugLineCount; }
    const DebugLine_t* GetDebugLines() const { return m_DebugLines.GetDataPtr(); }
    int GetDebugTriangleCount() const;
    const DebugTriangle_t* GetDebugTriangles() const;

    // Random numbers of the engine's 15-bit generator (KGLRand): 0..32767, -32767..32767, 0..1 and
    // -1..1.
    int GetRand();
    int GetRandNeg();
    float GetFloatRand();
    float GetFloatRandNeg();

    // Screenshots: the whole screen as a JPEG (with the current quality) or a BMP. A null file gives
    // the next free "grab%04d.jpg" or "grab%04d.bmp"; a name with a '.' is used as it is, any other
    // gets the extension. The first form reads the front buffer; the second the front buffer when
    // readBuffer is 1, else the back buffer. True when the file was written.
    int SaveScreenShot(const char* file, int jpeg);
    int SaveScreenShot(const char* file, int jpeg, int readBuffer);
    // 0..100 (75 at start); outside is an assertion, and the value is kept.
    void SetScreenShotJPGQuality(int percent);
    int GetScreenShotJPGQuality() const;
    // Reads a rectangle of RGB bytes (rows bottom to top) from the front buffer, or with readBuffer
    // from the front (1) or back buffer (any other value). 0 for a null buffer, else 1.
    int WriteScreenToBuffer(int x, int y, int width, int height, void* buffer);
    int WriteScreenToBuffer(int x, int y, int width, int height, void* buffer, int readBuffer);
    // The pixel position of a point in the current render context; 0 (x, y 0) for a point less
    // than 0.001 in front of the camera.
    int Project2D(const QelVector_cl& point, float& x, float& y);
    // Prints the text literally at the projected position of the point; 0 for null text, else 1.
    int DrawMessage3D(const char* text, const QelVector_cl& point, short font = 0);

    // World primitives and surfaces as lists (the arrays are the caller's). Keys of primitives
    // compare ignoring case here and with case in the key list.
    // The count of primitives with the key; with numbers their 1-based numbers in primitive order,
    // at most max of them when max >= 0 (the result is then the number stored).
    int GetWorldPrimitives(const char* key, int* numbers, int max);
    // The distinct primitive keys in primitive order (at most max when max > 0); 0 for null keys or
    // max 0. The texts stay the world's.
    int GetWorldPrimitiveKeyList(char** keys, int max);
    // Surfaces 1..count: names and numbers when the arrays are given (at most max when max > 0).
    int GetWorldSurfaceNameList(char** names, int max, int* numbers);

    // Visibility portals by their world-file key (null: every portal); the lookups hold at most
    // 4095 portals (status) or 1023 (existence and count), and a warning names what was cut.
    // 1 after opening (open non-zero) or closing every matching portal; 0 with a warning when none
    // matches.
    int SetVisPortalStatus(const char* key, int open);
    // 1 when the first matching portal is open, else 0 (with a warning when none matches).
    int GetVisPortalStatus(const char* key);
    int TriggerVisPortalStatus(const char* key);
    int DoesVisPortalExist(const char* key);
    int GetNumOfVisPortals(const char* key);

private:
    int AddGlobalListenerEntry(QelGlobalListener_cl* listener);
    int RemoveGlobalListenerEntry(QelGlobalListener_cl* listener);

    // Appends a line when the width is above 0.
    void QueueLine(float x1, float y1, float z1, float x2, float y2, float z2, VColorRef colour, float width,
                   uint8_t screenSpace);
    // Fills list with the matching portal numbers (element 0 the count); at most capacity - 1 of
    // them, with a warning naming the operation when more match.
    void FindPortals(const char* key, int* list, int capacity, const char* operation);

    int m_iDebugLineCount = 0;
    DynArray_cl<DebugLine_t> m_DebugLines;
    // The records live in the array; it keeps its size between frames.
    DynArray_cl<QueuedMessage_t> m_MessageQueue;
    int m_iMessageCount = 0;
};
