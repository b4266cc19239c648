// QueltaConsoleEntity_cl: the in-game console.
#pragma once

class QueltaConsoleEntity_cl
{
public:
    // Opens the in-game console. The console entity itself does not exist yet: the call only
    // counts the requests.
    static void CreateConsole();
    static int GetCreateConsoleCount();
};
