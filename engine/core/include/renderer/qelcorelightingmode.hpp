// The lighting mode: how lightmap texture stages combine the lightmap with the base texture.
#pragma once

// Public mode (the bit of value 8 is ignored): 0 and 1 modulate, 2 modulate x 2, 4 modulate x 4; the
// last two only with GL_EXT_texture_env_combine. Stores the stages' environment mode (3, 6 or 7) in
// g_RendererCore.iActiveLightingMode; false, changing nothing, when the mode is not available. Any
// other mode is a broken caller (assertion) and gives false.
bool SetLightingModeCore(int mode);
// Whether the core knows the mode (0, 1, 2 or 4, bit 8 ignored); any other is refused by the callers
// that take modes from the host, the console or a file, before the core's assertion.
inline bool IsKnownLightingMode(int mode)
{
    const int m = mode & ~8;
    return m == 0 || m == 1 || m == 2 || m == 4;
}
