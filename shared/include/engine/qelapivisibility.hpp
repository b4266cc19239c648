// QelVisibility_cl (Quelta::Visibility): the visibility system of areas and portals. So far it has
// no state of its own; the per-context visibility steps find nothing until the world is read.
#pragma once

class QelVisibility_cl
{
public:
    QelVisibility_cl() = default;
    QelVisibility_cl(const QelVisibility_cl&) = delete;
    QelVisibility_cl& operator=(const QelVisibility_cl&) = delete;
};
