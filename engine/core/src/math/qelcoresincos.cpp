// Serves the core's start: the sine and cosine tables.
#include <math/qelcoresincos.hpp>

#include <cmath>

// Fills two lookup tables with sines and cosines of angles a tenth of a degree apart, then
// overwrites the quarter turns with exact values.
float SinTable[SINCOS_TABLE_SIZE] = {};
float CosTable[SINCOS_TABLE_SIZE] = {};

void BuildSinCosTables()
{
    const float step = float(3.14159265358979323846 / 1800.0);
    const float fullTurn = float(2.0 * 3.14159265358979323846);
    int index = 0;
    // The index test keeps writes inside the tables however rounding shifts the summed angle.
    for (float angle = 0.0f; fullTurn >= angle && index < SINCOS_TABLE_SIZE; angle += step, ++index)
    {
        SinTable[index] = std::sin(angle);
        CosTable[index] = std::cos(angle);
    }
    // Entry 900 is 90 degrees, where a rounded angle would not give a cosine of exactly zero.
    const int quarters[4] = {0, 900, 1800, 2700};
    const float cosines[4] = {1.0f, 0.0f, -1.0f, 0.0f};
    const float sines[4] = {0.0f, 1.0f, 0.0f, -1.0f};
    for (int i = 0; i < 4; ++i)
    {
        CosTable[quarters[i]] = cosines[i];
        SinTable[quarters[i]] = sines[i];
    }
}
