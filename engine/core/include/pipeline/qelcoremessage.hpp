// The on-screen messages' step of a rendered context.
#pragma once

// Draws the on-screen message list of the current context.
void DrawMessageList();
