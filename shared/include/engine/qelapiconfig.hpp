// Configuration values shared by the engine's setters.
#pragma once

// An on/off setting.
enum QEL_CFG_OnOff
{
    QEL_CFG_OFF = 0,
    QEL_CFG_ON = 1
};
