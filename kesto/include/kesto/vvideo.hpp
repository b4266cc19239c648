// VVideo: the window layer's screen modes and OpenGL context, over SDL2. There is one window with
// one OpenGL context; the layer must be running (KGLInitialize) before a screen is set up.
#pragma once

#include "vvideoconfig.hpp"

class VVideo
{
public:
    VVideo() = delete;

    // Sets the OpenGL attributes of the next context: compatibility profile, 24 depth bits, 8
    // stencil bits, double buffering. 1 on success, 0 when the window layer is not running.
    static int InitializeOpenGL();
    static void DeInitializeOpenGL();

    // Creates the window with the mode's size, colour depth (16: 5/6/5 bits, otherwise 8/8/8),
    // title and full-screen switch, creates its OpenGL context and makes both current. The context
    // of an earlier mode is shared with the new one (its textures and buffer objects stay valid), and
    // that mode's window and context are closed only once the new ones exist. False, with the reason
    // through the message hook and the earlier mode still current, for a non-positive size or when
    // SDL cannot give the window or the context.
    static bool InitializeScreen(VVideoConfig& mode);
    // After a failed mode set; the argument is the mode's restore value. The running mode was left
    // as it was, so nothing changes.
    static void RestoreScreen(int restoreMode);
    // Resizes the window and switches full screen as the mode says. False without a window or when
    // SDL refuses.
    static bool ChangeScreenSettings(VVideoConfig& mode);
    // Shows the finished frame (buffer swap).
    static void Present(VVideoConfig& mode);
    // Releases the context and closes the window.
    static void DeInitializeScreen(VVideoConfig& mode);

    // The window and the context, null while there is none.
    static void* GetWindow();
    static void* GetContext();
};
