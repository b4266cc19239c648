// The engine's transparency types, shared by surfaces, screen masks and the other drawn objects.
#pragma once

enum QEL_TransparencyType
{
    QEL_TRANSP_NONE = 0,
    QEL_TRANSP_MULTIPLICATIVE = 1,
    QEL_TRANSP_ALPHA = 2, // source alpha and one minus source alpha
    QEL_TRANSP_ADDITIVE = 3,
    QEL_TRANSP_COLORKEY = 4,
    QEL_TRANSP_MODULATE2X = 5
};
