// QelShape_cl: a named list of world primitive numbers, created from the world file's shape records
// and kept in the world's shape map (QelWorld_cl::AddShape, GetShape).
#pragma once

#include <kesto/kestomemory.hpp>

enum QelShapeType_e
{
    QEL_SHAPETYPE_HEIGHTFIELD = 0, // from an HFS record
    QEL_SHAPETYPE_BEZIER = 1       // from a BZS record
};

class QelShape_cl : public KestoObject
{
public:
    // Allocates room for count primitive numbers (asserts a count of 0 or more), all 0.
    QelShape_cl(QelShapeType_e type, int primCount);
    ~QelShape_cl() override;
    QelShape_cl(const QelShape_cl&) = delete;
    QelShape_cl& operator=(const QelShape_cl&) = delete;

    QelShapeType_e GetShapeType() const { return m_eShapeType; }
    int GetPrimitiveCount() const { return m_iPrimCount; }
    int* GetPrimitiveIDs() { return m_piPrimIDs; }
    const int* GetPrimitiveIDs() const { return m_piPrimIDs; }

private:
    QelShapeType_e m_eShapeType;
    int m_iPrimCount = 0;
    int* m_piPrimIDs = nullptr;
};
