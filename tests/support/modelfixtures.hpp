// Test support: core models and skeletal animation sets made the way the engine makes them.
#pragma once

#include <engine/qelapiboundingbox.hpp>
#include <engine/qelapimodelinterface.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class QelSkeletalAnimationSet_cl;

namespace qtest
{

// A model of the kind built from memory under that name: one surface with one triangle, the sphere
// radius and the box given, built through the construction operations.
QelModelInterfacePtr MakeTriangleModel(const char* name, float radius, const QelBoundingBox_cl& box);
// The same over these vertices and triangles (1-based vertex numbers).
QelModelInterfacePtr MakeMeshModel(const char* name, const std::vector<std::array<float, 3>>& vertices,
                                   const std::vector<std::array<int, 3>>& triangles, float radius,
                                   const QelBoundingBox_cl& box);

// The skeletal animation set of a KMO file with these bytes: the file is written to a scratch
// folder, which is a data directory while the set loads. Null when it does not load.
QelSkeletalAnimationSet_cl* LoadSkeletalSetFromBytes(const std::string& fileName,
                                                     const std::vector<uint8_t>& bytes);

// The text of a model file (.k3o) of one triangle on one colour surface.
const char* TriangleModelFileText();

} // namespace qtest
