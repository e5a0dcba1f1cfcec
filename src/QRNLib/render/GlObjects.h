#pragma once
// Owners of GL object names. An owner deletes its object when it is reset or
// destroyed, on the thread that owns the context. abandon() forgets the name
// without a GL call: for objects whose context is gone (the host recreated
// it, or the process is ending and the context may already be destroyed).
#include <GL/glew.h>

#include <utility>

namespace tarnix {

namespace gl {
inline void deleteBuffer(GLuint name) { glDeleteBuffers(1, &name); }
inline void deleteTexture(GLuint name) { glDeleteTextures(1, &name); }
inline void deleteFramebuffer(GLuint name) { glDeleteFramebuffers(1, &name); }
inline void deleteVertexArray(GLuint name) { glDeleteVertexArrays(1, &name); }
inline void deleteShader(GLuint name) { glDeleteShader(name); }
inline void deleteProgram(GLuint name) { glDeleteProgram(name); }
// Drops the GL's pending errors, so that a later check sees only its own
// (bounded: without a context some loaders report an error forever).
inline void clearErrors()
{
    for (int i = 0; i < 32 && glGetError() != GL_NO_ERROR; ++i) {
    }
}
} // namespace gl

template <void (*Delete)(GLuint)>
class GlName {
public:
    GlName() = default;
    explicit GlName(GLuint name) : name_(name) {}
    ~GlName() { reset(); }
    GlName(GlName&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    GlName& operator=(GlName&& other) noexcept
    {
        if (this != &other) {
            reset();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    GlName(const GlName&) = delete;
    GlName& operator=(const GlName&) = delete;

    // Deletes the object held, if any, and takes `name`.
    void reset(GLuint name = 0)
    {
        if (name_) Delete(name_);
        name_ = name;
    }
    void abandon() { name_ = 0; }
    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }

private:
    GLuint name_ = 0;
};

using GlBuffer = GlName<gl::deleteBuffer>;
using GlTexture = GlName<gl::deleteTexture>;
using GlFramebuffer = GlName<gl::deleteFramebuffer>;
using GlVertexArray = GlName<gl::deleteVertexArray>;
using GlShader = GlName<gl::deleteShader>;
using GlProgram = GlName<gl::deleteProgram>;

// A GL object name that lives as long as its context: nothing deletes it.
// For objects that may outlive their owner's idea of the context: deleting
// by name after the host made a new context would delete the host's object.
class GlLastingName {
public:
    void reset(GLuint name = 0) { name_ = name; }
    GLuint get() const { return name_; }
    explicit operator bool() const { return name_ != 0; }

private:
    GLuint name_ = 0;
};

// A fence sync object.
class GlFence {
public:
    GlFence() = default;
    ~GlFence() { reset(); }
    GlFence(const GlFence&) = delete;
    GlFence& operator=(const GlFence&) = delete;

    // Deletes the fence held, if any, and inserts a new one.
    void insert()
    {
        reset();
        sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    // Waits (flushing commands) until the fence signals or `timeoutNs`
    // passes; nothing when no fence is held.
    void wait(GLuint64 timeoutNs) const
    {
        if (sync_) glClientWaitSync(sync_, GL_SYNC_FLUSH_COMMANDS_BIT, timeoutNs);
    }
    void reset()
    {
        if (sync_) glDeleteSync(sync_);
        sync_ = nullptr;
    }
    void abandon() { sync_ = nullptr; }
    explicit operator bool() const { return sync_ != nullptr; }

private:
    GLsync sync_ = nullptr;
};

} // namespace tarnix
