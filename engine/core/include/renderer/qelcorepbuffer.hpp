// The off-screen buffers that render targets draw into. The window system's pbuffers are framebuffer
// objects here: a buffer lives in the OpenGL context that was current at its creation (so its
// "device context" and "render context" are that window and context), drawing into it binds its
// framebuffer, and binding it as a texture returns drawing to the window, after which its colour
// image (the texture's own storage, attached to the framebuffer) is sampled like any texture.
#pragma once

#include <engine/qelapitexturemanager.hpp>

#include <kesto/vtextureobject.hpp>

#include <GL/gl.h>

class VTextureObject;

class PBuffer
{
public:
    PBuffer() = default;
    explicit PBuffer(const QelPBufferConfig_t& config) { Create(config); }
    ~PBuffer() { Destroy(); }
    PBuffer(const PBuffer&) = delete;
    PBuffer& operator=(const PBuffer&) = delete;

    // Makes the buffer: depth and stencil as configured, colour in the texture attached later (or a
    // colour buffer of its own when it is not bound as a texture). False, all handles 0, when the
    // driver has no framebuffer objects or refuses the formats.
    bool Create(const QelPBufferConfig_t& config);
    // Frees the buffer; drawing returns to the window first when it is the one drawn into.
    void Destroy();
    // The texture's storage becomes the buffer's colour (or depth) image: storage of the buffer's
    // size is made for the texture's OpenGL name on unit 0 and attached. False without a buffer.
    bool AttachTexture(VTextureObject* texture);
    // Ends drawing into the buffer so that its image can be sampled.
    bool BindToTexture();
    // Lets the buffer be drawn into: its framebuffer is bound for drawing and reading.
    bool ReleaseFromTexture();
    void GetGLContextHandles(void*& deviceContext, void*& renderContext) const;
    bool IsValid() const { return m_iFramebuffer != 0; }
    bool IsBeingDrawnInto() const;
    const QelPBufferConfig_t& GetConfig() const { return m_Config; }

private:
    QelPBufferConfig_t m_Config;
    GLuint m_iFramebuffer = 0;  // the pbuffer handle
    GLuint m_iDepthStencil = 0; // depth (and stencil) renderbuffer
    GLuint m_iColorBuffer = 0;  // colour renderbuffer of a solid buffer or a depth texture
    GLuint m_iTexture = 0;      // the attached texture's OpenGL name
    void* m_pRC = nullptr;      // render context (the OpenGL context)
    void* m_pDC = nullptr;      // device context (the window)
};

// The framebuffer bound for drawing (0 the window).
extern GLuint g_iBoundFramebuffer;
// Binds an off-screen buffer's framebuffer (0 the window) for drawing and reading.
void BindFramebuffer(GLuint framebuffer);
// The pbuffer of a render-target texture, or null.
PBuffer* GetTexturePBuffer(const VTextureObject* texture);

// A render-target texture: its off-screen buffer lives and dies with it.
class VPBufferTexture : public VTextureObject
{
public:
    VPBufferTexture(VResourceManager* manager, const QelPBufferConfig_t& config);
    ~VPBufferTexture() override;
    PBuffer m_PBuffer;
};
