// Helpers of the skeleton tests: a started engine with a two-bone model from memory, and skeletal
// animations made by hand.
#pragma once

#include "startedengine.hpp"

#include <engine/qelapibaseentity.hpp>
#include <engine/qelapigame.hpp>
#include <engine/qelapimodelinterface.hpp>

#include <models/qelcoremodel.hpp>
#include <models/qelcoremodelanimation.hpp>

#include <memory>
#include <vector>

namespace skeletontest
{

using Matrix = std::vector<float>; // 16 floats, row-major

Matrix Identity();
Matrix Translation(float x, float y, float z);
Matrix Scaling(float s);

// A skeletal animation of the model bones listed (1-based; bone i of the list gets slot i), one
// matrix per listed bone per keyframe.
std::unique_ptr<CoreAnimSequence> MakeAnimation(int modelBones, const std::vector<int>& bones,
                                                const std::vector<std::vector<Matrix>>& keyframes,
                                                bool modifier = false);

class SkeletonTest : public qtest::StartedEngineTest<>
{
protected:
    void TearDown() override;

    // A model from memory named name: bone 1 "root" with child bone 2 "tip" (a leaf); vertex 1 at
    // (1, 0, 0) hangs at the root alone, vertex 2 at (0, 1, 0) at the root with weight 0.75 and at
    // the tip with weight 0.25 and the blend point (0, 0, 2) in the tip's space, vertex 3 at
    // (0, 0, 1) at the root alone. One triangle.
    CoreModel* MakeRig(const char* name);
    QelBaseEntity_cl* Create(const char* model, const QelVector_cl& position = QelVector_cl());
    // Points the entity's animation status at the record until the test ends.
    void UseStatus(QelBaseEntity_cl* entity, ObjectAnimationStatus_t* status);

    std::vector<QelModelInterfacePtr> m_Models;
    std::vector<int> m_StatusEntities;
};

} // namespace skeletontest
