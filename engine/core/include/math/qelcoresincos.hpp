// The core's sine and cosine tables, built once at core start-up.
#pragma once

// Sine and cosine of 0.0 to 360.0 degrees in steps of 0.1 degree (entry i: i/10 degrees).
constexpr int SINCOS_TABLE_SIZE = 3601;
extern float SinTable[SINCOS_TABLE_SIZE];
extern float CosTable[SINCOS_TABLE_SIZE];
void BuildSinCosTables();
