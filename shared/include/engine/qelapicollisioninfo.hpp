// QelCollisionInfo_t: the contact record of the collision system. The swept tests of the physics
// module and the physics queries fill it with the contact they find, a physics object's CheckMove
// copies it out, the contact resolution reads it and game code receives it with the collision
// messages. It is a plain record: clearing sets every byte to 0, copying copies every field.
#pragma once

#include <engine/qelapiplane.hpp>
#include <engine/qelapivector.hpp>

#include <cstdint>
#include <cstring>

class IQelPhysicsObject_cl;

// Shape of the moving object in a test.
enum QelCollisionShape_e
{
    QEL_COLLISIONSHAPE_BOX = 2,
    QEL_COLLISIONSHAPE_POLYGONS = 3
};

// What a test hit.
enum QelCollisionOther_e
{
    QEL_COLLISIONOTHER_WORLD = 1,
    QEL_COLLISIONOTHER_BOX = 2,     // the box of another object
    QEL_COLLISIONOTHER_POLYGONS = 3 // the polygon mesh of another object
};

// Added to the key of a triangle of an object's mesh, so that it never equals a world key.
constexpr int QEL_COLLISIONKEY_OBJECTMESH = 0x100000;

struct QelCollisionInfo_t
{
    int iHit;              // 1 when a test filled the record
    int iOwnShape;         // QelCollisionShape_e of the moving object
    int iOtherKind;        // QelCollisionOther_e
    float fDistance;       // how far the object may travel along its motion before the contact; may be < 0
    QelVector_cl vContact; // the owner position advanced by the motion scaled to the distance
    int iReserved;         // always 0
    int iIndex;            // world: the primitive; polygons of another object: the triangle; else 0
    QelPlane_cl
        surfacePlane; // plane of the touched triangle as its mesh stores it; box on box: the contact plane
    QelPlane_cl contactPlane;   // normal of the contact, through the contact point
    QelVector_cl vContactPoint; // centroid of the touched triangle; box on box: centre of the other box
    uint16_t iTriangleFlags;    // of the touched triangle: 1 two-sided, 2 transparent; 0 none
    int iMeshKind;              // world: 1 polygon mesh, 2 triangle array; own box on polygons: 1; else 0
    int iKey;                   // identity of the touched triangle (QelCollisionKey_*)
    IQelPhysicsObject_cl* pOwnObject;   // the moving object
    IQelPhysicsObject_cl* pOtherObject; // the other object; null for world
    int iResponse;                      // written by game code that handles the collision message

    // Every byte 0: the fields read as 0, null pointers, zero vectors and planes.
    void Clear() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }
};

// The key of a world primitive's triangle: (primitive << 10) + triangle.
constexpr int QelCollisionKeyWorld(int primitive, int triangle)
{
    return (primitive << 10) + triangle;
}
// The key of a triangle of the mesh that entity owns: (entity << 10) + triangle + 0x100000.
constexpr int QelCollisionKeyObjectMesh(int entity, int triangle)
{
    return (entity << 10) + triangle + QEL_COLLISIONKEY_OBJECTMESH;
}
