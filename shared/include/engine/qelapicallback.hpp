// Callback lists: ordered lists of handler objects, and the engine's ten lists in
// Quelta::Callbacks. Handlers run synchronously in registration order; a list does not own its
// handlers, and a handler must unregister before it is destroyed.
#pragma once

#include <kesto/dynarray.hpp>

class QelCallback_cl;
class QelModelInterface_cl;

// Passed to every handler; names the list that triggered the call.
class IQelCallbackDataObject_cl
{
public:
    explicit IQelCallbackDataObject_cl(QelCallback_cl* sender = nullptr) : m_pSender(sender) {}

    QelCallback_cl* m_pSender;
};

// Progress of a world or model load (list OnWorldLoadProgress).
class LoadingProgressDataObject : public IQelCallbackDataObject_cl
{
public:
    LoadingProgressDataObject(QelCallback_cl* sender, int status, float percentage, const char* text)
        : IQelCallbackDataObject_cl(sender), m_iStatus(status), m_fPercentage(percentage),
          m_szStatusText(text)
    {
    }

    int m_iStatus;
    float m_fPercentage; // 0 .. 100
    const char* m_szStatusText;
};

// A model resource whose file was just read (list OnModelLoaded).
class QelModelLoadedDataObject_cl : public IQelCallbackDataObject_cl
{
public:
    QelModelLoadedDataObject_cl(QelCallback_cl* sender, QelModelInterface_cl* model)
        : IQelCallbackDataObject_cl(sender), m_pLoadedModel(model)
    {
    }

    QelModelInterface_cl* m_pLoadedModel;
};

// Implemented by objects that want callbacks; register the address of this interface part.
class IQelCallbackHandler_cl
{
public:
    virtual void OnHandleCallback(IQelCallbackDataObject_cl* data) = 0;

protected:
    ~IQelCallbackHandler_cl() = default;
};

class QelCallback_cl : public DynArray_cl<IQelCallbackHandler_cl*>
{
public:
    QelCallback_cl() : DynArray_cl<IQelCallbackHandler_cl*>(0, nullptr) {}
    ~QelCallback_cl() override = default;
    QelCallback_cl(const QelCallback_cl&) = delete;
    QelCallback_cl& operator=(const QelCallback_cl&) = delete;

    QelCallback_cl& operator+=(IQelCallbackHandler_cl* handler)
    {
        AddHandler(handler);
        return *this;
    }
    QelCallback_cl& operator-=(IQelCallbackHandler_cl* handler)
    {
        RemoveHandler(handler);
        return *this;
    }

    // 1 when added, 0 when the handler was already registered.
    int AddHandler(IQelCallbackHandler_cl* handler);
    void RemoveHandler(IQelCallbackHandler_cl* handler);

    // Calls every handler with `data`, or with a data object naming this list when null.
    // Handlers added during the pass run in it; removing a handler during the pass skips no other.
    void TriggerCallbacks(IQelCallbackDataObject_cl* data = nullptr);

    int GetCallbackCount() const { return m_iCallbackCount; }

    int m_iCallbackCount = 0;

private:
    int RemoveAt(int index);

    // Positions of the passes running over this list (nested triggers), so a removal can keep them
    // on the next handler.
    struct TriggerPass
    {
        int index;
        TriggerPass* outer;
    };
    TriggerPass* m_pActivePass = nullptr;
};

class QelCallbackManager_cl
{
public:
    QelCallback_cl OnWorldLoadFinished;   // 0: end of a world load
    QelCallback_cl OnWorldDeInit;         // 1: before a world is torn down
    QelCallback_cl OnWorldLoadProgress;   // 2: load status (LoadingProgressDataObject)
    QelCallback_cl OnUpdateSceneBegin;    // 3: frame start, after the timer
    QelCallback_cl OnUpdateSceneFinished; // 4: after the scene update, before rendering
    QelCallback_cl OnEngineInit;          // 5: last step of engine start
    QelCallback_cl OnEngineDeInit;        // 6: engine stop, before the shaders go
    QelCallback_cl OnModelLoaded;         // 7: a model file was read (QelModelLoadedDataObject_cl)
    QelCallback_cl Reserved8;             // 8, 9: never triggered by the engine
    QelCallback_cl Reserved9;
};
