// Serves render targets: the off-screen buffers on framebuffer objects.
#include <materials/qelcoretexturemanager.hpp>
#include <renderer/qelcoregl.hpp>
#include <renderer/qelcoreopengl.hpp>
#include <renderer/qelcorepbuffer.hpp>

#include <kesto/kgl.hpp>
#include <kesto/vtextureobject.hpp>

#include <GL/glext.h>

// Creates off-screen buffers as framebuffer objects and switches drawing between them and the
// window. The usual order is Create, then AttachTexture if the buffer is to be a texture, then
// ReleaseFromTexture to draw into it and BindToTexture to stop drawing and use the result. This
// variable mirrors the framebuffer bound in GL, with 0 for the window; BindFramebuffer relies on
// it to skip repeated binds, so code that binds directly must put the previous one back.
GLuint g_iBoundFramebuffer = 0;

namespace
{
// Create requires the full set of entry points, so that the code after its check can call them
// without testing each.
bool HaveFramebufferObjects()
{
    return g_GL.GenFramebuffersEXT && g_GL.BindFramebufferEXT && g_GL.FramebufferTexture2DEXT &&
           g_GL.GenRenderbuffersEXT && g_GL.RenderbufferStorageEXT && g_GL.FramebufferRenderbufferEXT &&
           g_GL.CheckFramebufferStatusEXT && g_GL.DeleteFramebuffersEXT && g_GL.DeleteRenderbuffersEXT &&
           g_GL.BindRenderbufferEXT;
}

// Serves both the colour renderbuffer and the colour texture. Float buffers get 32 bits per
// channel from 128 colour bits up, so 64 gives 16; others get 4 bits per channel up to 16 colour
// bits and 8 above.
GLenum ColorFormat(const QelPBufferConfig_t& config)
{
    if (config.bFloatPixels)
        return config.iColorBits >= 128 ? GL_RGBA32F_ARB : GL_RGBA16F_ARB;
    return config.iColorBits <= 16 ? GL_RGBA4 : GL_RGBA8;
}

GLuint MakeRenderbuffer(GLenum format, int width, int height)
{
    GLuint name = 0;
    g_GL.GenRenderbuffersEXT(1, &name);
    g_GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, name);
    g_GL.RenderbufferStorageEXT(GL_RENDERBUFFER_EXT, format, width, height);
    g_GL.BindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);
    return name;
}

bool FramebufferComplete()
{
    return g_GL.CheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT) == GL_FRAMEBUFFER_COMPLETE_EXT;
}
} // namespace

// Draw and read buffers are set after the bind because GL applies them to the framebuffer bound at
// that moment: the first colour attachment for an object, the back buffer for the window.
void BindFramebuffer(GLuint framebuffer)
{
    if (!g_GL.BindFramebufferEXT || framebuffer == g_iBoundFramebuffer)
        return;
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, framebuffer);
    QEL_GL_CHECK();
    g_iBoundFramebuffer = framebuffer;
    const GLenum buffer = framebuffer ? GL_COLOR_ATTACHMENT0_EXT : GL_BACK;
    g_GL.DrawBuffer(buffer);
    g_GL.ReadBuffer(buffer);
    QEL_GL_CHECK();
}

PBuffer* GetTexturePBuffer(const VTextureObject* texture)
{
    return texture ? static_cast<PBuffer*>(texture->GetPBuffer()) : nullptr;
}

// Any earlier buffer is destroyed first, so Create can be called again with a new configuration.
// On false the object holds no GL names.
bool PBuffer::Create(const QelPBufferConfig_t& config)
{
    Destroy();
    m_Config = config;
    QEL_GL_CHECK();
    if (!HaveFramebufferObjects() || !KGLGetCurrentContext() || config.iWidth <= 0 || config.iHeight <= 0)
        return false;
    void* const window = KGLGetCurrentWindow();
    void* const context = KGLGetCurrentContext();

    g_GL.GenFramebuffersEXT(1, &m_iFramebuffer);
    const GLuint previous = g_iBoundFramebuffer;
    // Bound directly, without touching g_iBoundFramebuffer, so the previous binding can be
    // restored below and the mirror stays true.
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_iFramebuffer);
    const bool depthTexture = config.bBindAsTexture && config.bDepthTexture;
    // A depth texture takes the depth attachment, so its colour and stencil need a buffer of their own.
    if (!config.bBindAsTexture || depthTexture)
    {
        m_iColorBuffer = MakeRenderbuffer(ColorFormat(config), config.iWidth, config.iHeight);
        g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT,
                                        m_iColorBuffer);
    }
    if (!depthTexture && (config.bDepthBuffer || config.bStencilBuffer))
    {
        const bool stencil = config.bStencilBuffer != 0;
        // Depth and stencil share one packed renderbuffer, attached at each point that was asked
        // for. Depth alone takes the plain 24-bit format.
        m_iDepthStencil = MakeRenderbuffer(stencil ? GL_DEPTH24_STENCIL8_EXT : GL_DEPTH_COMPONENT24,
                                           config.iWidth, config.iHeight);
        if (config.bDepthBuffer)
            g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT,
                                            m_iDepthStencil);
        if (stencil)
            g_GL.FramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT,
                                            GL_RENDERBUFFER_EXT, m_iDepthStencil);
    }
    // A buffer without texture is complete now; one with a texture once the texture is attached.
    const bool complete = config.bBindAsTexture || FramebufferComplete();
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, previous);
    // A refused format leaves an error behind: it is the buffer's failure, not the next caller's.
    while (g_GL.GetError() != GL_NO_ERROR)
    {
    }
    if (!complete)
    {
        Destroy();
        return false;
    }
    m_pDC = window;
    m_pRC = context;
    return true;
}

void PBuffer::Destroy()
{
    // The buffer must be left before its name is deleted. GL may hand out the same number again,
    // and a stale mirror would then make BindFramebuffer skip a bind that is needed.
    if (IsBeingDrawnInto())
        BindFramebuffer(0);
    if (m_iFramebuffer && g_GL.DeleteFramebuffersEXT)
        g_GL.DeleteFramebuffersEXT(1, &m_iFramebuffer);
    if (m_iDepthStencil && g_GL.DeleteRenderbuffersEXT)
        g_GL.DeleteRenderbuffersEXT(1, &m_iDepthStencil);
    if (m_iColorBuffer && g_GL.DeleteRenderbuffersEXT)
        g_GL.DeleteRenderbuffersEXT(1, &m_iColorBuffer);
    if (m_iFramebuffer || m_iDepthStencil || m_iColorBuffer)
        QEL_GL_CHECK();
    // The attached texture is only forgotten; deleting it is not done here.
    m_iFramebuffer = m_iDepthStencil = m_iColorBuffer = m_iTexture = 0;
    m_pDC = m_pRC = nullptr;
}

// Gives the texture new storage of the buffer's size, so its earlier image is lost, and attaches
// level 0 as depth or colour. Needs a successful Create and a texture that already has a GL name.
bool PBuffer::AttachTexture(VTextureObject* texture)
{
    if (!IsValid() || !texture || !texture->m_handle)
        return false;
    const QelPBufferConfig_t& c = m_Config;
    SetActiveTextureUnit(0);
    g_TextureManager.BindTexture2D(texture, 0);
    const bool depth = c.bDepthTexture != 0;
    if (depth)
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, c.iWidth, c.iHeight, 0, GL_DEPTH_COMPONENT,
                        GL_UNSIGNED_INT, nullptr);
    else
        g_GL.TexImage2D(GL_TEXTURE_2D, 0, GLint(ColorFormat(c)), c.iWidth, c.iHeight, 0, GL_RGBA,
                        c.bFloatPixels ? GL_FLOAT : GL_UNSIGNED_BYTE, nullptr);
    // Without mipmaps a minifying filter that asks for them would leave the texture incomplete.
    if (!c.bMipmaps)
        g_GL.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, c.bFiltering ? GL_LINEAR : GL_NEAREST);
    QEL_GL_CHECK();
    const GLuint previous = g_iBoundFramebuffer;
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_iFramebuffer);
    g_GL.FramebufferTexture2DEXT(GL_FRAMEBUFFER_EXT,
                                 depth ? GL_DEPTH_ATTACHMENT_EXT : GL_COLOR_ATTACHMENT0_EXT, GL_TEXTURE_2D,
                                 texture->m_handle, 0);
    const bool complete = FramebufferComplete();
    g_GL.BindFramebufferEXT(GL_FRAMEBUFFER_EXT, previous);
    QEL_GL_CHECK();
    if (!complete)
        return false;
    // Recorded only once the framebuffer is complete with this texture.
    m_iTexture = texture->m_handle;
    return true;
}

// Ends drawing by returning to the window, so that the texture is not read while it is the render
// target. It binds no texture itself, and also succeeds when the buffer was not being drawn into.
bool PBuffer::BindToTexture()
{
    if (!IsValid())
        return false;
    if (IsBeingDrawnInto())
        BindFramebuffer(0);
    return true;
}

// Counterpart of BindToTexture: makes the buffer the target of drawing.
bool PBuffer::ReleaseFromTexture()
{
    if (!IsValid())
        return false;
    BindFramebuffer(m_iFramebuffer);
    return true;
}

// The first test matters because 0 means the window: an empty buffer would otherwise count as
// drawn into whenever the window is bound.
bool PBuffer::IsBeingDrawnInto() const
{
    return m_iFramebuffer && g_iBoundFramebuffer == m_iFramebuffer;
}

// Gives the window and context that were current in Create; both are null after Destroy.
void PBuffer::GetGLContextHandles(void*& deviceContext, void*& renderContext) const
{
    deviceContext = m_pDC;
    renderContext = m_pRC;
}
