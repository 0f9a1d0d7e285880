#pragma once
#include <GL/glew.h>

#include <functional>

// How the render targets ask for a framebuffer's completeness:
// glCheckFramebufferStatusEXT unless a test installed a stand-in that plays a
// driver refusing some format. An empty function restores the real call.
std::function<GLenum(GLenum target)>& FramebufferStatusProbe();
GLenum CheckFramebufferStatus(GLenum target);
// Forgets that the refused-normal-buffer warning was given (tests).
void ResetNormalBufferWarning();
