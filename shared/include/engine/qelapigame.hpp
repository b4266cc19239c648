// QelGame_cl (Quelta::Game): the game service. Host code, plug-ins and the engine's own parts use it
// to create entities by class name, class id or creation record; to mark entities removed and have
// them freed at a safe point of the frame; to free every world object when a world goes; to deliver
// messages at once or through a queue that the frame loop empties; to find entities, paths, light
// sources, event areas and model interfaces by key; and to register global listeners.
//
// Its further services: debug lines, boxes, frustums and triangles queued for the frame; random
// numbers; screenshots, read-back and projection of points; lists of world primitives, surfaces and
// model interfaces; models built from a host's memory description; visibility portals by key;
// picking of scene elements under a screen position.
#pragma once

#include <engine/qelapidebugdraw.hpp>
#include <engine/qelapitransparency.hpp>
#include <engine/qelapivector.hpp>

#include <kesto/dynarray.hpp>
#include <kesto/vcolorref.hpp>
#include <kesto/vstring.hpp>

#include <cstdint>

class QelBase_cl;
class QelBaseEntity_cl;
class QelBoundingBox_cl;
class QelEventArea_cl;
class QelFrustum_cl;
class QelGlobalListener_cl;
class QelLightSource_cl;
class QelMatrix3x3_cl;
class QelModelInterface_cl;
class QelPath_cl;
class QelPickedElement_cl;
enum QEL_PICKING_ReturnOrder : int;

// Room for a normalised model file name (255 characters and the terminator).
constexpr int QEL_MODELFILENAME_LENGTH = 256;

// The entity form of a model file name: every '/' becomes '\', and a ".k3o" extension (any case)
// is cut. A name of 256 characters or more does not fit: it is refused with a warning, the output is
// empty and the result false.
bool NormalizeEntityModelFileName(const char* name, char out[QEL_MODELFILENAME_LENGTH]);

// One message waiting in the queue. The queue holds plain pointers, no references; the parameters
// are wide enough for a pointer.
struct QueuedMessage_t
{
    QelBase_cl* pDest = nullptr;
    int iId = 0;
    intptr_t iParam1 = 0;
    intptr_t iParam2 = 0;

    bool operator==(const QueuedMessage_t& other) const
    {
        return pDest == other.pDest && iId == other.iId && iParam1 == other.iParam1 &&
               iParam2 == other.iParam2;
    }
};

// The creation record of an entity. Creation reads the class name, position, model file, variable
// string and parent; orientation and scaling are there for ApplyToEntity of a derived record, which
// runs on the new entity after Init and before its special keys and InitFunction.
class QelEntityTemplate_cl
{
public:
    QelEntityTemplate_cl() = default;
    virtual ~QelEntityTemplate_cl() = default;

    virtual void ApplyToEntity(QelBaseEntity_cl* entity) { (void)entity; }

    const char* m_pszClassName = nullptr;
    QelVector_cl m_vPosition;
    QelVector_cl m_vOrientation; // Euler angles in degrees
    QelVector_cl m_vScaling = QelVector_cl(1.0f, 1.0f, 1.0f);
    const char* m_pszModelFile = nullptr;
    const char* m_pszVariables = nullptr; // comma-separated key=value pairs
    QelBaseEntity_cl* m_pParent = nullptr;
};

// A model built from memory, as the host describes it. The layout follows the host's record, with
// the pointers and strings at the platform's width.
struct QelStaticModelVertex_t
{
    float fPosition[3];
    float fNormal[3];
    float fUV[2];
};
static_assert(sizeof(QelStaticModelVertex_t) == 32, "a model vertex is 32 bytes");

struct QelStaticModelTriangle_t
{
    uint32_t iReserved;
    uint16_t iVertex[3]; // 0-based vertex indices of the three corners
    uint16_t iReserved2;
};
static_assert(sizeof(QelStaticModelTriangle_t) == 12, "a model triangle is 12 bytes");

struct QelStaticModelSurface_t
{
    int32_t iVersion = 1; // must be 1
    VString sName;
    VString sBaseTexture; // empty for none
    VString sNormalMap;   // empty for none; read as a height map, converted with the bump scale
    int16_t iBumpScale = 0;
    int16_t iProperty16 = 0; // handed on unchanged
    uint8_t iProperty8 = 0;  // handed on unchanged
    uint8_t iReserved[3] = {};
    uint8_t iTransparency = 0; // QEL_TransparencyType
    uint8_t iReserved2[3] = {};
    uint8_t iAmbient[3] = {}; // red, green, blue
    uint8_t iReserved3 = 0;
    int16_t iSpecularity = 0; // 0..8
    int16_t iReserved4 = 0;
    int32_t iTriangleCount = 0;
    const QelStaticModelTriangle_t* pTriangles = nullptr;
};

struct QelStaticModel_t
{
    int32_t iVersion = 1;      // must be 1
    int32_t iSurfaceCount = 0; // 1..256
    const QelStaticModelSurface_t* pSurfaces = nullptr;
    int32_t iVertexCount = 0; // 1..65000
    const QelStaticModelVertex_t* pVertices = nullptr;
    int32_t iUserValue = 0; // stored unchanged in the core model
    QelVector_cl vBoxMin;
    QelVector_cl vBoxMax;
};

class QelGame_cl
{
public:
    QelGame_cl();
    ~QelGame_cl();
    QelGame_cl(const QelGame_cl&) = delete;
    QelGame_cl& operator=(const QelGame_cl&) = delete;

    // -----------------------------------------------------------------------------------------------
    // Entity creation

    // Class lookup ignoring case; the variables set without their special keys; Init with the
    // position, parent and model; ApplyToEntity; the orientation and key variables; InitFunction.
    // Null, with the class name in report group 2 and a warning, when the class is not registered or
    // makes no entity; nothing is left behind then.
    QelBaseEntity_cl* CreateEntity(QelEntityTemplate_cl& creationRecord);
    QelBaseEntity_cl* CreateEntity(const char* className, const QelVector_cl& position,
                                   QelBaseEntity_cl* parent = nullptr, const char* modelFile = nullptr,
                                   const char* variables = nullptr);
    // The same by class id, the class's position in the entity-class registry; the entity keeps the
    // id. There is no creation record, so no ApplyToEntity.
    QelBaseEntity_cl* CreateEntity(int classId, const QelVector_cl& position,
                                   QelBaseEntity_cl* parent = nullptr, const char* modelFile = nullptr,
                                   const char* variables = nullptr);
    // The world's container entity (the parent of the world's lights): made by PrepareWorld, null
    // before the first world and after a free-all.
    QelBaseEntity_cl* GetContainerEntity() const { return m_pContainerEntity; }
    int GetClassID(const char* className);
    // The class name at that registry position, null past the end.
    const char* GetClassNameFromID(int classId);

    // -----------------------------------------------------------------------------------------------
    // Removal and freeing

    // Marks the entity removed; the frame loop frees it after delivering the queued messages.
    void RemoveEntity(QelBaseEntity_cl* entity);
    // 1 when at least one entity with that key was marked removed (entities already marked are not
    // found again), else 0.
    int RemoveEntity(const char* key);
    // Frees every listed entity marked removed. Returns how many.
    int FreeRemovedEntities();
    // Frees the entity at once, with freeAllUsers every other entity (not the container) that shows
    // the same model, then purges the model when nobody else holds it: the purge's result, else 0.
    int RemoveEntityAndFreeModel(QelBaseEntity_cl* entity, int freeAllUsers);
    // Frees every world object, pass after pass until one frees nothing (deleting one object can
    // leave another unreferenced); true when anything was freed.
    bool FreeAllWorldObjects();
    // DeInitFunction of every entity, then deletes them all (the container included); nothing while
    // the core's entity tables are kept across a load. Returns how many.
    int FreeAllEntities();
    // The number of listed entities.
    int CountEntities() const;

    // -----------------------------------------------------------------------------------------------
    // Messages (ids and parameters are the caller's; the engine uses 0x10000 for event makers)

    // SendMsg delivers at once, on the caller's stack; PostMsg queues, and ProcessMessageQueue
    // delivers the queue in posting order (messages posted meanwhile in the same call). A null
    // destination is an assertion and nothing happens. A message whose destination is destroyed
    // before the queue reaches it is dropped.
    void SendMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2);
    void PostMsg(QelBase_cl* dest, int id, intptr_t param1, intptr_t param2);
    void ProcessMessageQueue();
    // Empties the queue and lets go of its storage.
    void FreeMessageQueue();
    int GetMessageCount() const { return m_iMessageCount; }
    // Drops the queued messages for an object that is destroyed before the queue reaches them.
    void DropMessagesTo(const QelBase_cl* dest);

    // -----------------------------------------------------------------------------------------------
    // Searches: the first match, or null. With a list, every match goes into it in table order, the
    // list is resized to their number and the first is returned. A key matches an object whose key
    // equals it ignoring case; the kind's all-key (compared with case) matches every object.

    // Entities not marked removed; "QUELTA_ALLENTITIES".
    QelBaseEntity_cl* SearchEntity(const char* key, DynArray_cl<QelBaseEntity_cl*>* list = nullptr);
    // "QUELTA_ALLPATHS".
    QelPath_cl* SearchPathA(const char* key, DynArray_cl<QelPath_cl*>* list = nullptr);
    // "QUELTA_ALLLIGHTSOURCES".
    QelLightSource_cl* SearchLightSource(const char* key, DynArray_cl<QelLightSource_cl*>* list = nullptr);
    // "QUELTA_ALLEVENTAREAS".
    QelEventArea_cl* SearchEventArea(const char* key, DynArray_cl<QelEventArea_cl*>* list = nullptr);
    // By model file name; there is no all-key.
    QelModelInterface_cl* SearchModelInterface(const char* fileName,
                                               DynArray_cl<QelModelInterface_cl*>* list = nullptr);
    // Triggers every light whose key equals key with case; a light without key, or a null key,
    // matches nothing.
    void TriggerLightSource(const char* key);

    // -----------------------------------------------------------------------------------------------
    // Global listeners

    // False for null or an already registered listener; otherwise lists it in the first free slot.
    int AddGlobalListener(QelGlobalListener_cl* listener) { return AddGlobalListenerEntry(listener); }
    // False for null or a listener that is not registered; otherwise unlists it.
    int RemoveGlobalListener(QelGlobalListener_cl* listener) { return RemoveGlobalListenerEntry(listener); }
    void RemoveAllGlobalListeners();
    void NotifyListenersNewWorldLoaded();
    void NotifyListenersUnloadWorld();

    // -----------------------------------------------------------------------------------------------
    // Engine-internal steps of the frame loop and of world loading

    // After the old world is gone: the container entity (made when missing) gets its key, the debug
    // queue is emptied and the random generator seeded.
    void PrepareWorld();
    // Before a world goes: the console closes, every world object is freed, the statistics and the
    // trace-line result cache are reset and the debug queue emptied.
    void DeInitWorld();
    void HandleParticleGroups() {}
    // The texture animations by the timer's frame time.
    void HandleTextureAnimations();
    // Copies the positions of entities, light sources, visibility objects and cameras into their
    // visibility-area records (once per frame after rendering).
    void UpdateVisibilityAreaPositions();
    // Input and window messages, and the timer skips the paused time.
    void Pause();

    // -----------------------------------------------------------------------------------------------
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
    int GetDebugLineCount() const;
    const DebugLine_t* GetDebugLines() const;
    int GetDebugTriangleCount() const;
    const DebugTriangle_t* GetDebugTriangles() const;

    // -----------------------------------------------------------------------------------------------
    // Random numbers of the engine's 15-bit generator (KGLRand): 0..32767, -32767..32767, 0..1 and
    // -1..1. The generator is seeded from the clock at load and at every world preparation.

    int GetRand();
    int GetRandNeg();
    float GetFloatRand();
    float GetFloatRandNeg();

    // -----------------------------------------------------------------------------------------------
    // Picking (qelapipicking.hpp)

    // The elements of the kinds in the mask (QEL_PICKING_*) under the screen position (pixels) of
    // the current view, as a list owned by the caller whose elements are module-system children of
    // the parent; null when nothing is found, and with a warning for a null parent. The pick size
    // (pixels) widens the test of lights and screen masks.
    QelPickedElement_cl* PickElement(QelBaseEntity_cl* parent, float x, float y, int kinds, float size,
                                     QEL_PICKING_ReturnOrder order);
    // The world direction of the view ray through the screen position, scaled to the length.
    void GetTraceDirFromScreenPos(float x, float y, QelVector_cl& direction, float length);

    // -----------------------------------------------------------------------------------------------
    // Screen

    // The whole screen as a JPEG (with the current quality) or a BMP, through the file service. A
    // null file gives the next free "grab%04d.jpg" or "grab%04d.bmp"; a name with a '.' is used as
    // it is, any other gets the extension. The first form reads the front buffer; the second the
    // front buffer when readBuffer is 1, else the back buffer. 1 when the file was written.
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

    // -----------------------------------------------------------------------------------------------
    // World primitives, surfaces and model interfaces as lists (the arrays are the caller's)

    // The count of primitives whose key equals key ignoring case; with numbers their 1-based numbers
    // in primitive order, at most max of them when max >= 0 (the result is then the number stored).
    int GetWorldPrimitives(const char* key, int* numbers, int max);
    // The distinct primitive keys (compared with case) in primitive order, at most max when max > 0;
    // 0 for null keys or max 0. The texts stay the world's.
    int GetWorldPrimitiveKeyList(char** keys, int max);
    // Surfaces 1..count: names and numbers when the arrays are given (at most max when max > 0).
    int GetWorldSurfaceNameList(char** names, int max, int* numbers);
    // The model interfaces of the "Models" manager that have a core model, in manager order; with
    // unique, one whose core model is listed already is passed over. At most max when max > 0.
    int GetModelInterfaceList(QelModelInterface_cl** list, int max, int unique);
    int CountModelInterfaces();

    // -----------------------------------------------------------------------------------------------
    // Models

    // The model of that file: the one the "Models" manager holds, else a new one; with loadNow it is
    // loaded at once.
    QelModelInterface_cl* LoadModelFile(const char* fileName, int loadNow);
    // Purges the model's resource; 0 for null.
    int FreeModel(QelModelInterface_cl* model);
    // Purges every model of that file name (ignoring case); 1 when any purge did something.
    int FreeModel(const char* fileName);
    int PurgeUnusedModels(float seconds);
    // Builds a model from the host's description. 0 for a null argument, and 0 with a warning (and
    // nothing built) for a triangle whose vertex index is not below the vertex count or a surface
    // with triangles but no triangle array. Counts outside their ranges, a missing surface or vertex
    // array and unsupported versions are fatal errors naming the model.
    int CreateStaticModel(const char* name, const QelStaticModel_t* description);

    // -----------------------------------------------------------------------------------------------
    // Visibility portals by their world-file key (null: every portal). The lookups hold at most
    // 4094 portals (status) or 1022 (existence and count); a warning says how many were cut.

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
    // The creation steps after the instance exists.
    QelBaseEntity_cl* FinishCreation(QelBaseEntity_cl* entity, const char* variables,
                                     const QelVector_cl& position, QelBaseEntity_cl* parent,
                                     const char* modelFile, QelEntityTemplate_cl* creationRecord);
    // Appends a line when the width is above 0.
    void QueueLine(float x1, float y1, float z1, float x2, float y2, float z2, VColorRef colour, float width,
                   uint8_t screenSpace);
    // Fills list with the matching portal numbers (element 0 the count); at most capacity - 1 of
    // them, with a warning naming the operation when more match.
    void FindPortals(const char* key, int* list, int capacity, const char* operation);

    QelBaseEntity_cl* m_pContainerEntity = nullptr;
    int m_iMessageCount = 0;
    // The records live in the array; it keeps its size between frames.
    DynArray_cl<QueuedMessage_t> m_MessageQueue;
};
