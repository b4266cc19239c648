// What the frame passes ask about an entity's animation, answered from the core tables inline: the
// pre-think pass asks it of every entity in every frame.
#pragma once

#include <engine/qelapibaseentity.hpp>

#include <models/qelcoremodel.hpp>
#include <tables/qelcoreentitytables.hpp>

// Whether the entity's model is prepared for custom vertex deltas.
inline bool HasCustomMuscleAnimCore(const QelBaseEntity_cl& entity)
{
    if (!entity.IsListed() || !ObjectModelPtr)
        return false;
    const CoreModel* model = ObjectModelPtr[entity.GetNumber()];
    return model && model->m_bCustomMuscleAnim;
}
