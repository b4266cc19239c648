// Skinning on the processor: an entity's vertices (position and normal) and tangents transformed by
// the bone matrix table (models/qelcoremodelanimation.hpp) into the entity's skeletal cache, which
// lives in fast geometry memory when the renderer uses it (a block of owner kind 17 or 18, which the
// fast-memory service may evict) and in system geometry memory otherwise.
#pragma once

#include <engine/qelapiboundingbox.hpp>

#include <cstdint>

struct SkeletalVertexCache_t;

// Skins the entity's vertices when the entity changed since the cache was filled, or always with
// force; a missing (or evicted) cache is allocated and skinned in full. Vertices whose skip flag is
// set (one byte per vertex; null for none) keep their record, in system memory only: in fast memory
// every vertex is skinned, since the shared scratch buffer the block is uploaded from holds the
// vertices of whichever entity was skinned last.
void SkinObjectVertices(int entity, bool force, const uint8_t* skipFlags = nullptr);
// The same for the tangents (the first bone's rotation alone).
void SkinObjectTangents(int entity, bool force, const uint8_t* skipFlags = nullptr);

void AllocSkeletalVertexCache(int entity);
void AllocSkeletalTangentCache(int entity);
void FreeSkeletalVertexCache(int entity);
void FreeSkeletalTangentCache(int entity);
bool HasSkeletalVertexCache(int entity);
bool HasSkeletalTangentCache(int entity);

// The per-vertex arithmetic, for the cache and the benchmark: count vertices from the model's
// records into out (24 bytes each), near entities blending every influence.
struct ModelVertex;
struct RenderVertex;
struct CachedSkeletalVertex_t;
void SkinVertices(const ModelVertex* model, const RenderVertex* render, uint32_t count, bool near,
                  const uint8_t* skipFlags, CachedSkeletalVertex_t* out);

// The 12 edges of an integer box as debug lines of that colour.
void DrawIntBoxLines(const BBox_t& box, uint8_t red, uint8_t green, uint8_t blue);
