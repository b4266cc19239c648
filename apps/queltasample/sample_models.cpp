// The sample host's model output: the sample's skeletal animation files with their animations, the
// loaded models, and a frame of the figure drawn from its model's triangles.
#include "sample_models.hpp"

#include "sample_frames.hpp"
#include "sample_particles.hpp"

#include <engine/Quelta.hpp>

// The animations are core records of the model subsystem.
#include <models/qelcoremodel.hpp>

#include <cstdio>
#include <vector>

namespace
{
// The sample's animation files, relative to its data folder: the figure's walk cycle and its
// waving modifier.
const char* const kAnimationFiles[] = {"models/figure.kmo", "models/figure_wave.kmo"};
} // namespace

void PrintSampleAnimations()
{
    for (const char* name : kAnimationFiles)
    {
        QelSkeletalAnimationSet_cl* set = QelSkeletalAnimationSet_cl::LoadSkeletalAnimFile(name, false);
        if (!set || !set->EnsureLoaded())
        {
            std::printf("queltasample: skeletal animation file %s: not loaded\n", name);
            continue;
        }
        std::printf("queltasample: skeletal animation file %s: %d animation(s), %d frames, %d bones\n",
                    set->GetFilename(), set->GetNumAnimations(), set->GetTotalFrameCount(),
                    set->GetNumBones());
        for (int i = 0; i < set->GetNumAnimations(); ++i)
        {
            const CoreAnimSequence* animation = set->GetAnimation(i);
            std::printf("  %s: %d frames, %d ms%s%s\n", animation->GetName(), animation->GetNumFrames(),
                        animation->GetLength(), animation->IsModifier() ? ", modifier" : "",
                        animation->HasOffsetDeltas() ? ", root motion" : "");
        }
    }
    PrintSampleModels();
}

void PrintSampleModels()
{
    QelModelInterface_cl* models[64];
    const int count = Quelta::Game.GetModelInterfaceList(models, 64, 1);
    for (int i = 0; i < count; ++i)
    {
        QelModelInterface_cl* model = models[i];
        if (!model || !model->GetModel() || model->GetModelType() != QEL_MODELTYPE_FILE)
            continue;
        std::printf(
            "queltasample: model %s: %d vertices, %d polygons, %d surfaces, %d bones, %d skeletal and %d "
            "vertex animation sequence(s)\n",
            model->GetModelFileName(), model->GetNumOfVertices(), model->GetNumOfPolygons(),
            model->GetSurfaceCount(), model->GetNumOfBones(),
            model->GetNumOfSequences(QEL_MODELANIM_SKELETAL), model->GetNumOfSequences(QEL_MODELANIM_MUSCLE));
        for (QelModelAnimType_e type : {QEL_MODELANIM_SKELETAL, QEL_MODELANIM_MUSCLE})
            for (int s = 0; s < model->GetNumOfSequences(type); ++s)
            {
                QelModelAnimSequence_cl* sequence =
                    model->GetSequenceByName(type, model->GetSequenceName(type, s));
                if (!sequence)
                    sequence = model->GetSequence(type, model->GetSequenceName(type, s),
                                                  model->GetAvailableSequenceID());
                if (sequence)
                    std::printf("  %s sequence %s (id %d): %d phases, %.3f s\n",
                                type == QEL_MODELANIM_SKELETAL ? "skeletal" : "vertex",
                                sequence->GetSequenceName(), sequence->GetID(), sequence->GetNumOfPhases(),
                                double(sequence->GetSequenceLength()));
            }
    }
}

namespace
{
// Queues the triangles of an entity's model as debug triangles every frame, after the scene update.
class ModelTriangles : public IQelCallbackHandler_cl
{
public:
    virtual ~ModelTriangles() = default;
    explicit ModelTriangles(QelBaseEntity_cl* entity) : m_pEntity(entity)
    {
        QelModelInterface_cl* model = entity->GetModelInterface();
        m_Vertices.resize(size_t(model->CopyCompactModelVertices(nullptr, 0, 0)));
        m_Triangles.resize(size_t(model->CopyCompactModelTriangles(nullptr, 0)));
        model->CopyCompactModelVertices(m_Vertices.data(), -1,
                                        QEL_COMPACTVERTEX_POSITION | QEL_COMPACTVERTEX_NORMAL);
        model->CopyCompactModelTriangles(m_Triangles.data(), -1);
    }
    void OnHandleCallback(IQelCallbackDataObject_cl*) override
    {
        const QelMatrix3x3_cl rotation = m_pEntity->GetRotationMatrix();
        const float* m = rotation.GetFloatPtr();
        const QelVector_cl& position = m_pEntity->GetPosition();
        const VVertex3f& scale = m_pEntity->GetScaling();
        auto place = [&](const QelCompactObjectVertex_t& v)
        {
            const float x = v.x * scale.x, y = v.y * scale.y, z = v.z * scale.z;
            return QelVector_cl(position.x + m[0] * x + m[1] * y + m[2] * z,
                                position.y + m[3] * x + m[4] * y + m[5] * z,
                                position.z + m[6] * x + m[7] * y + m[8] * z);
        };
        for (const QelCompactObjectTriangle_t& t : m_Triangles)
        {
            const QelCompactObjectVertex_t& a = m_Vertices[t.iVertex[0]];
            // Light from above and the front: the first corner's normal shades the surface colour.
            const float light =
                0.55f + 0.45f * (0.6f * a.nz - 0.8f * (m[0] * a.nx + m[1] * a.ny + m[2] * a.nz));
            const VColorRef colour = t.pSurface ? t.pSurface->m_Color : VColorRef(255, 255, 255);
            auto shade = [&](uint8_t c) {
                return uint8_t(float(c) * (light < 0.2f ? 0.2f : light > 1.0f ? 1.0f : light));
            };
            Quelta::Game.DrawSingleTriangle(place(a), place(m_Vertices[t.iVertex[1]]),
                                            place(m_Vertices[t.iVertex[2]]),
                                            VColorRef(shade(colour.r), shade(colour.g), shade(colour.b)));
        }
    }

private:
    QelBaseEntity_cl* m_pEntity;
    std::vector<QelCompactObjectVertex_t> m_Vertices;
    std::vector<QelCompactObjectTriangle_t> m_Triangles;
};
} // namespace

void RunModelSample(SampleFrameLoop& frameLoop)
{
    QelBaseEntity_cl* figure = Quelta::Game.SearchEntity("figure_B");
    if (!figure || !figure->GetModelInterface() || !figure->GetModelInterface()->GetModel())
    {
        std::printf("queltasample: the figure has no model: frame-models.png not written\n");
        return;
    }
    ModelTriangles triangles(figure);
    Quelta::Callbacks.OnUpdateSceneFinished += &triangles;
    // In room B, in front of the figure, which faces -x.
    const float view[4] = {600, 320, 62, 0};
    PlaceMainCamera(view);
    frameLoop.Run(2);
    Quelta::Callbacks.OnUpdateSceneFinished -= &triangles;
    const bool written = frameLoop.WriteLastFrame("frame-models.png");
    std::printf("queltasample: the figure's model (%d triangles) %s\n",
                figure->GetModelInterface()->GetNumOfPolygons(),
                written ? "written to frame-models.png" : "frame-models.png not written");
}
