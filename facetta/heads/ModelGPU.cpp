/*
 * Draws a posed head model with OpenGL 3.3 in an offscreen EGL context and hands back the asked
 * box as premultiplied RGBA, top row first. ModelRendererChoice makes the ModelGPU on first need
 * and decides between it and the processor. A draw makes the context current, deletes names left
 * by freed models, uploads what changed, renders with four samples, resolves, reads back and lets
 * the context go. A model carries its own card copies in ModelGPUState, and since those names can
 * be deleted only with the context current, its destructor merely queues them in the GLGarbage
 * shared with the renderer.
 */
#include "facetta/heads/ModelGPU.h"

#include "facetta/heads/HeadSwitches.h"
#include "platform/Env.h"
#include "platform/Log.h"

#define EGL_EGLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#ifndef GL_TEXTURE_MAX_ANISOTROPY
#define GL_TEXTURE_MAX_ANISOTROPY 0x84FE
#endif

namespace facetta {

// GL names of a freed model, deleted at the renderer's next draw (the context is current only then).
struct GLGarbage {
    std::mutex lock;
    std::vector<GLuint> buffers, textures;
};

// One model's copies on the card.
struct ModelGPUState {
    // Compared with the drawing ModelGPU; a model that moves to another renderer gets a fresh
    // state, because names mean nothing in a context that did not make them.
    const void* owner = nullptr;  // the renderer that made them
    // Weak, so a model may outlive the renderer without keeping its bin alive.
    std::weak_ptr<GLGarbage> garbage;
    // What the model's stamps and point count were at the last upload. draw compares them and
    // uploads again on a difference.
    std::int64_t geoStamp = -1, picStamp = -1, points = 0;
    struct Buffer {
        GLuint name = 0;
        // Bytes allocated on the card, which may exceed the bytes in use.
        std::size_t capacity = 0;
    };
    Buffer sp, lit, vn, vcol, uv, index, fade, occ, occIndex;
    std::int64_t occCount = 0;
    // A run of the index buffer drawn in one call. start and count are in indexes, not triangles;
    // pic is an index into the model's pictures, or -2 for the painted mouth.
    struct Group {
        std::int32_t pic = 0;
        bool both = false;
        std::int64_t start = 0, count = 0;
    };
    std::vector<Group> groups;
    std::vector<GLuint> textures;  // 0: absent

    // May run where the context is not current, so it calls no GL and just queues the names under
    // the lock.
    ~ModelGPUState()
    {
        auto bin = garbage.lock();
        if (!bin)
            return;  // the context went first and took every name with it
        std::lock_guard hold(bin->lock);
        for (Buffer* b : {&sp, &lit, &vn, &vcol, &uv, &index, &fade, &occ, &occIndex})
            if (b->name)
                bin->buffers.push_back(b->name);
        for (GLuint t : textures)
            if (t)
                bin->textures.push_back(t);
    }
};

namespace {

using Clock = std::chrono::steady_clock;

double msBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// xf holds the area's corner and 2 / size, so the corner lands on -1 and corner + size on 1. zf
// holds the nearest depth and 1 / range: the nearest point gets 0.01 and the farthest 0.99, clear
// of the clipping planes and of the cleared depth 1. w stays 1, so no perspective is applied here.
// vView turns the sign of z, giving the fragment shader positions from which it derives the relief
// directions.
const char* kVertex = R"(#version 330 core
layout(location = 0) in vec4 sp;
layout(location = 1) in vec4 lit;
layout(location = 2) in vec4 vn;
layout(location = 3) in vec4 vcol;
layout(location = 4) in vec2 uv;
layout(location = 5) in float fade;
uniform vec4 xf;
uniform vec4 zf;
out vec3 vLit;
out vec3 vNormal;
out vec3 vColour;
out vec2 vUv;
out float vFade;
out vec3 vView;
vec4 place(vec4 p)
{
    // y up on the picture and in GL's window alike; depth range onto 0.01 .. 0.99
    float depth = 0.01 + 0.98 * (p.z - zf.x) * zf.y;
    return vec4((p.x - xf.x) * xf.z - 1.0, (p.y - xf.y) * xf.w - 1.0, 2.0 * depth - 1.0, 1.0);
}
void main()
{
    gl_Position = place(sp);
    vLit = lit.xyz;
    vNormal = vn.xyz;
    vColour = vcol.xyz;
    vUv = uv;
    vFade = fade;
    vView = vec3(sp.x, sp.y, -sp.z);
}
)";

// Must place points by the same formula as the main vertex shader; otherwise its depths could not
// be compared with the model's.
const char* kVertexOccluder = R"(#version 330 core
layout(location = 0) in vec4 sp;
uniform vec4 xf;
uniform vec4 zf;
void main()
{
    float depth = 0.01 + 0.98 * (sp.z - zf.x) * zf.y;
    gl_Position = vec4((sp.x - xf.x) * xf.z - 1.0, (sp.y - xf.y) * xf.w - 1.0, 2.0 * depth - 1.0, 1.0);
}
)";

// Empty because this pass is there for its depth; colour writes are off while it runs.
const char* kFragmentOccluder = R"(#version 330 core
void main() {}
)";

// p0.x picks the colour: 0 the vertex light, 1 picture times light, 2 the material with optional
// relief and metal-roughness maps, 3 the painted mouth. ease also works with its first bound above
// the second: ease(1.0, 0.3, x) is 1 at 0.3 and falls to 0 at 1. Relief directions come from
// screen derivatives, as no tangents are uploaded. In the hole, e is a squared distance: up to
// 0.72, about 0.85 of the radius, the pixel is clear, and it is whole again at 1. The result is
// premultiplied by the remaining opacity.
const char* kFragment = R"(#version 330 core
in vec3 vLit;
in vec3 vNormal;
in vec3 vColour;
in vec2 vUv;
in float vFade;
in vec3 vView;
uniform vec4 light;
uniform vec4 half_;
uniform vec4 p0;
uniform vec4 p1;
uniform vec4 teeth;
uniform vec4 holeA;
uniform vec4 holeB;
uniform sampler2D picture;
uniform sampler2D relief;
uniform sampler2D metalRough;
out vec4 result;

float ease(float a, float b, float x)
{
    float t = clamp((x - a) / (b - a), 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

bool tooth(float u, float width, float span, float along, out vec3 colour)
{
    colour = vec3(0.0);
    if (abs(u) >= span)
        return false;
    float x = u / width;
    float f = x - floor(x);
    if (!(along < 0.80 + 0.20 * sin(3.14159265 * f)))
        return false;
    float line = ease(0.0, 0.10, min(f, 1.0 - f));
    colour = vec3(0.90, 0.88, 0.80) * (0.62 + 0.38 * line) * (1.0 - 0.55 * abs(u) / span) * (0.80 + 0.20 * along);
    return true;
}

vec3 mouthColour(float u, float v, float up, float low)
{
    if (up < 0.0)
        return vec3(1.0);
    float deep = ease(1.0, 0.3, abs(u)) * ease(0.75, 0.15, abs(v - 0.42));
    vec3 c = vec3(0.24, 0.07, 0.08) * (1.0 - deep) + vec3(0.05, 0.012, 0.018) * deep;
    float tu = u / 0.68, tv = (v - 1.02) / 0.50, td = tu * tu + tv * tv;
    if (td < 1.0) {
        vec3 tongue = vec3(0.62, 0.27, 0.29) * (0.5 + 0.5 * (1.0 - td));
        c = mix(c, tongue, ease(1.0, 0.72, td));
    }
    vec3 t;
    if (low > 0.0 && v > 1.0 - low && tooth(u, 0.19, 0.60, (1.0 - v) / low, t))
        c = t * 0.86;
    if (up > 0.0 && v < up && tooth(u, 0.24, 0.74, v / up, t))
        c = t;
    return c;
}

void main()
{
    int mode = int(p0.x + 0.5);
    vec3 colour;
    if (mode == 0) {
        colour = vLit;
    } else if (mode == 1) {
        colour = vLit * texture(picture, vUv, teeth.z).rgb;
    } else if (mode == 3) {
        colour = vLit * mouthColour(vUv.x, vUv.y, teeth.x, teeth.y);
    } else {
        vec3 base = vColour * texture(picture, vUv, teeth.z).rgb;
        vec3 n = normalize(vNormal);
        if (p0.y > 0.5) {
            vec3 dpx = dFdx(vView), dpy = dFdy(vView);
            vec2 dtx = dFdx(vUv), dty = dFdy(vUv);
            float det = dtx.x * dty.y - dty.x * dtx.y;
            if (abs(det) > 1e-20) {
                vec3 tu = (dpx * dty.y - dpy * dtx.y) / det;
                vec3 tv = (dpy * dtx.x - dpx * dty.x) / det;
                if (length(tu) > 0.0 && length(tv) > 0.0) {
                    vec3 c = texture(relief, vUv, teeth.z).rgb * 2.0 - 1.0;
                    n = normalize(tu / length(tu) * p0.w * c.x - tv / length(tv) * p0.w * c.y + n * c.z);
                }
            }
        }
        float metal = p1.x, rough = p1.y;
        if (p0.z > 0.5) {
            vec3 m = texture(metalRough, vUv, teeth.z).rgb;
            rough *= m.g;
            metal *= m.b;
        }
        rough = clamp(rough, 0.12, 1.0);
        float ndl = max(0.0, dot(n, light.xyz));
        float ndh = max(0.0, dot(n, half_.xyz));
        float a2 = rough * rough * rough * rough;
        float d = ndh * ndh * (a2 - 1.0) + 1.0;
        float shine = min(4.0, a2 / (d * d) * 0.25) * ndl * p1.w;
        float up = clamp(0.5 + n.z * n.y, 0.0, 1.0);
        float room = (0.45 + 0.55 * up) * (1.0 - rough) + 0.72 * rough;
        vec3 f0 = vec3(0.04 * (1.0 - metal)) + base * metal;
        colour = base * (1.0 - metal) * (p1.z + p1.w * ndl) + f0 * (shine + room);
    }
    colour = clamp(colour, 0.0, 1.0);
    float keep = vFade;
    if (holeB.z > 0.5) {
        vec2 d = vView.xy - holeA.xy;
        float a = dot(d, holeA.zw) / holeB.x;
        float b = dot(d, vec2(-holeA.w, holeA.z)) / holeB.y;
        float e = a * a + b * b;
        if (e < 1.0)
            keep *= ease(0.72, 1.0, e);
    }
    result = vec4(colour * keep, keep);
}
)";

// Returns 0 on failure with the driver's log in `error`; the half-made shader is deleted first, so
// the caller has nothing to free.
GLuint compile(GLenum kind, const char* text, std::string& error)
{
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        error = log;
        glDeleteShader(shader);
        return 0;
    }
    return shader;
}

// Returns 0 on failure, having freed whatever was built up to then. `error` holds the log of the
// step that failed.
GLuint link(const char* vertex, const char* fragment, std::string& error)
{
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex, error);
    if (!vs)
        return 0;
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment, error);
    if (!fs) {
        glDeleteShader(vs);
        return 0;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it together with the program.
    glDeleteShader(vs);
    glDeleteShader(fs);
    GLint ok = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log - 1, nullptr, log);
        error = log;
        glDeleteProgram(program);
        return 0;
    }
    return program;
}

// Matches whole words in a space-separated list. A plain search would find "EGL_EXT_a" inside
// "EGL_EXT_ab"; here the next character must be a space or the end. A null list counts as empty.
bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const std::size_t n = std::strlen(name);
    for (const char* p = list; (p = std::strstr(p, name)); p += n)
        if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == 0))
            return true;
    return false;
}

float lodBias()
{
    // Read once per process. A value that is not finite falls back to -0.5; negative values choose
    // larger, sharper mipmap levels.
    static const float bias = [] {
        const double v = platform::envCNumber("QV_MODEL_LOD", -0.5);
        return std::isfinite(v) ? float(v) : -0.5f;
    }();
    return bias;
}

}  // namespace

// Owns the EGL context and the GL objects that do not belong to one model. Apart from making the
// context current or letting it go, its methods expect it to be current already.
struct ModelGPU::Impl {
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
    EGLSurface surface = EGL_NO_SURFACE;  // a 1x1 pbuffer where surfaceless contexts are missing
    std::string renderer;
    bool software = false;
    GLuint pipe = 0, occPipe = 0, vao = 0, sampler = 0, pack = 0;
    // Bytes allocated for `pack`, the buffer that pixels are read back through. It grows and is
    // not shrunk.
    std::size_t packCapacity = 0;
    GLint maxSide = 0;
    struct Locations {
        GLint xf = -1, zf = -1, light = -1, half_ = -1, p0 = -1, p1 = -1, teeth = -1, holeA = -1, holeB = -1;
    } at;
    GLint occXf = -1, occZf = -1;
    // Targets: the multisampled colour and depth, and the ring of four resolve textures.
    int w = 0, h = 0;
    GLuint many = 0, deep = 0, manyFbo = 0;
    GLuint done[4] = {}, doneFbo[4] = {};
    std::shared_ptr<GLGarbage> garbage = std::make_shared<GLGarbage>();

    // Skips the switch when this thread already holds the context. The surface may be
    // EGL_NO_SURFACE, which is valid where surfaceless contexts are supported.
    bool current()
    {
        if (eglGetCurrentContext() == context)
            return true;
        return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
    }
    // A context can be current on one thread at a time, so it is let go after use to let another
    // thread take it.
    void release() { eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT); }

    void dropTargets()
    {
        if (manyFbo)
            glDeleteFramebuffers(1, &manyFbo);
        if (many)
            glDeleteRenderbuffers(1, &many);
        if (deep)
            glDeleteRenderbuffers(1, &deep);
        // GL ignores zero names in these calls, so a set that was never made or only partly made
        // can be passed whole.
        glDeleteFramebuffers(4, doneFbo);
        glDeleteTextures(4, done);
        many = deep = manyFbo = 0;
        std::fill(std::begin(done), std::end(done), 0u);
        std::fill(std::begin(doneFbo), std::end(doneFbo), 0u);
    }

    bool ensureTargets(int width, int height)
    {
        // The targets are kept while the size stays the same. After a failure manyFbo is 0, so the
        // same size is tried again at the next draw.
        if (width == w && height == h && manyFbo && doneFbo[3])
            return true;
        dropTargets();
        w = width;
        h = height;
        if (width > maxSide || height > maxSide)
            return false;
        glGenRenderbuffers(1, &many);
        glBindRenderbuffer(GL_RENDERBUFFER, many);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, width, height);
        glGenRenderbuffers(1, &deep);
        glBindRenderbuffer(GL_RENDERBUFFER, deep);
        glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT32F, width, height);
        glGenFramebuffers(1, &manyFbo);
        glBindFramebuffer(GL_FRAMEBUFFER, manyFbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, many);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, deep);
        // Completeness is gathered over all five framebuffers and judged once at the end, so the
        // cleanup is in a single place.
        bool sound = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        glGenTextures(4, done);
        glGenFramebuffers(4, doneFbo);
        for (int i = 0; i < 4; ++i) {
            glBindTexture(GL_TEXTURE_2D, done[i]);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            glBindFramebuffer(GL_FRAMEBUFFER, doneFbo[i]);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, done[i], 0);
            sound = sound && glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        // Storage that could not be allocated shows up as a GL error, which the status checks
        // alone need not reveal.
        if (!sound || glGetError() != GL_NO_ERROR) {
            dropTargets();
            return false;
        }
        return true;
    }

    void emptyGarbage()
    {
        // The lock keeps out model destructors on other threads while the names are deleted and
        // the lists cleared.
        std::lock_guard hold(garbage->lock);
        if (!garbage->buffers.empty())
            glDeleteBuffers(GLsizei(garbage->buffers.size()), garbage->buffers.data());
        if (!garbage->textures.empty())
            glDeleteTextures(GLsizei(garbage->textures.size()), garbage->textures.data());
        garbage->buffers.clear();
        garbage->textures.clear();
    }

    ~Impl()
    {
        if (display == EGL_NO_DISPLAY)
            return;
        // GL objects need the context, so they go first, then the context, then its surface. If it
        // cannot be made current, the single deletes are skipped and destroying the context
        // disposes of them.
        if (context != EGL_NO_CONTEXT && current()) {
            dropTargets();
            emptyGarbage();
            for (GLuint p : {pipe, occPipe})
                if (p)
                    glDeleteProgram(p);
            if (vao)
                glDeleteVertexArrays(1, &vao);
            if (sampler)
                glDeleteSamplers(1, &sampler);
            if (pack)
                glDeleteBuffers(1, &pack);
            release();
        }
        // Models still alive keep their names; they die with the context.
        garbage.reset();
        if (context != EGL_NO_CONTEXT)
            eglDestroyContext(display, context);
        if (surface != EGL_NO_SURFACE)
            eglDestroySurface(display, surface);
        // The display is not terminated: other renderers in this process may share it.
    }
};

namespace {

// A display: Mesa's surfaceless platform (a render node, else software), else the default one.
EGLDisplay openDisplay()
{
    // Asked without a display, EGL lists its client extensions. An EGL that cannot do this returns
    // null, which hasExtension reads as none.
    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    auto platformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    // The extension must be listed as well: eglGetProcAddress may return a pointer even for a
    // function that is not supported.
    if (platformDisplay && hasExtension(client, "EGL_MESA_platform_surfaceless")) {
        EGLDisplay d = platformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
        if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr))
            return d;
    }
    EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr))
        return d;
    return EGL_NO_DISPLAY;
}

std::string eglProblem(const char* what)
{
    char text[96];
    // eglGetError also resets the error, so this has to be called right after the EGL step that
    // failed.
    std::snprintf(text, sizeof text, "%s (EGL error 0x%x)", what, unsigned(eglGetError()));
    return text;
}

}  // namespace

std::unique_ptr<ModelGPU> ModelGPU::make(std::string* whyNot)
{
    // Each early return passes through here, and `impl` then undoes in its destructor whatever had
    // been made so far.
    auto fail = [&](const std::string& why) -> std::unique_ptr<ModelGPU> {
        if (whyNot)
            *whyNot = why;
        return nullptr;
    };
    // The empty reason is a signal: ModelRendererChoice turns it into the text that the switch is
    // set.
    if (platform::envPresent("QV_MODEL_CPU"))
        return fail("");
    auto impl = std::make_unique<Impl>();
    impl->display = openDisplay();
    if (impl->display == EGL_NO_DISPLAY)
        return fail(eglProblem("no EGL display"));
    // Must come before the context is created, since EGL makes contexts for the bound API and
    // starts out with OpenGL ES.
    if (!eglBindAPI(EGL_OPENGL_API))
        return fail(eglProblem("EGL has no desktop OpenGL"));
    const char* ext = eglQueryString(impl->display, EGL_EXTENSIONS);
    const bool surfaceless = hasExtension(ext, "EGL_KHR_surfaceless_context");
    // With surfaceless contexts no kind of surface is demanded; otherwise the configuration must
    // support the pbuffer made below.
    const EGLint configAsk[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_SURFACE_TYPE,
                                surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint found = 0;
    if (!eglChooseConfig(impl->display, configAsk, &config, 1, &found) || found < 1) {
        // Going without a configuration works only when no surface is needed, as a pbuffer cannot
        // be made without one.
        if (!hasExtension(ext, "EGL_KHR_no_config_context") || !surfaceless)
            return fail(eglProblem("no EGL configuration for OpenGL"));
        config = EGL_NO_CONFIG_KHR;
    }
    const EGLint contextAsk[] = {
        EGL_CONTEXT_MAJOR_VERSION,           3,       EGL_CONTEXT_MINOR_VERSION, 3, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    impl->context = eglCreateContext(impl->display, config, EGL_NO_CONTEXT, contextAsk);
    if (impl->context == EGL_NO_CONTEXT)
        return fail(eglProblem("no OpenGL 3.3 core context"));
    if (!surfaceless) {
        const EGLint size[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
        impl->surface = eglCreatePbufferSurface(impl->display, config, size);
        if (impl->surface == EGL_NO_SURFACE)
            return fail(eglProblem("no pbuffer for the OpenGL context"));
    }
    if (!impl->current())
        return fail(eglProblem("the OpenGL context cannot be made current"));

    const char* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    impl->renderer = name ? name : "unknown";
    // Recognised by name alone. The automatic setting turns such a renderer down, while an
    // explicit choice of the card accepts it.
    impl->software = impl->renderer.find("llvmpipe") != std::string::npos ||
                     impl->renderer.find("softpipe") != std::string::npos ||
                     impl->renderer.find("Software") != std::string::npos;
    glGetIntegerv(GL_MAX_RENDERBUFFER_SIZE, &impl->maxSide);

    std::string error;
    impl->pipe = link(kVertex, kFragment, error);
    // Built only when the main program succeeded, so `error` still holds the first failure.
    if (impl->pipe)
        impl->occPipe = link(kVertexOccluder, kFragmentOccluder, error);
    if (!impl->pipe || !impl->occPipe) {
        platform::log(platform::Category::faces, platform::Level::warning,
                      "model drawing on the graphics card is off: " + error);
        impl->release();
        return fail("the shaders did not build: " + error);
    }
    const GLuint p = impl->pipe;
    impl->at = {glGetUniformLocation(p, "xf"),    glGetUniformLocation(p, "zf"),    glGetUniformLocation(p, "light"),
                glGetUniformLocation(p, "half_"), glGetUniformLocation(p, "p0"),    glGetUniformLocation(p, "p1"),
                glGetUniformLocation(p, "teeth"), glGetUniformLocation(p, "holeA"), glGetUniformLocation(p, "holeB")};
    // Sampler uniforms stay with the program, so the texture units are assigned once here: 0 the
    // picture, 1 the relief, 2 the metal-roughness map. draw binds its textures to the same units.
    glUseProgram(p);
    glUniform1i(glGetUniformLocation(p, "picture"), 0);
    glUniform1i(glGetUniformLocation(p, "relief"), 1);
    glUniform1i(glGetUniformLocation(p, "metalRough"), 2);
    impl->occXf = glGetUniformLocation(impl->occPipe, "xf");
    impl->occZf = glGetUniformLocation(impl->occPipe, "zf");
    glGenVertexArrays(1, &impl->vao);
    glGenSamplers(1, &impl->sampler);
    glSamplerParameteri(impl->sampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
    glSamplerParameteri(impl->sampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    // Pictures repeat sideways but are held at their edge vertically.
    glSamplerParameteri(impl->sampler, GL_TEXTURE_WRAP_S, GL_REPEAT);
    glSamplerParameteri(impl->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GLint extensions = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
    for (GLint i = 0; i < extensions; ++i) {
        const char* e = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, GLuint(i)));
        // Set only where the extension is listed. Elsewhere the unknown parameter would raise a GL
        // error, and the check below would then reject a card that works.
        if (e && (!std::strcmp(e, "GL_EXT_texture_filter_anisotropic") ||
                  !std::strcmp(e, "GL_ARB_texture_filter_anisotropic")))
            glSamplerParameterf(impl->sampler, GL_TEXTURE_MAX_ANISOTROPY, 4.0f);
    }
    glGenBuffers(1, &impl->pack);
    // GL keeps an error until it is asked for, so this one check covers the calls since the
    // context became current.
    const bool sound = glGetError() == GL_NO_ERROR;
    // Let go here, because draw makes the context current itself and may run on another thread.
    impl->release();
    if (!sound)
        return fail("the OpenGL objects could not be made");
    return std::unique_ptr<ModelGPU>(new ModelGPU(std::move(impl)));
}

ModelGPU::ModelGPU(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl))
{
}

ModelGPU::~ModelGPU() = default;

const std::string& ModelGPU::rendererName() const
{
    return impl_->renderer;
}

bool ModelGPU::isSoftware() const
{
    return impl_->software;
}

namespace {

// Sends `count` elements of `size` bytes, reusing the buffer while long enough, else growing it by a
// quarter's headroom.
void upload(ModelGPUState::Buffer& b, GLenum target, const void* data, std::size_t count, std::size_t size)
{
    // At least one element is allocated, so even an empty list ends up with a buffer that has
    // storage.
    const std::size_t need = std::max<std::size_t>(count, 1) * size;
    if (!b.name)
        glGenBuffers(1, &b.name);
    glBindBuffer(target, b.name);
    if (b.capacity < need) {
        // 1000 points of 16 bytes need 16000 and get 20000, so up to 1250 points fit before the
        // next allocation.
        b.capacity = need * 5 / 4;
        glBufferData(target, GLsizeiptr(b.capacity), nullptr, GL_DYNAMIC_DRAW);
    }
    if (count)
        glBufferSubData(target, 0, GLsizeiptr(count * size), data);
}

void uploadPictures(const HeadModel& model, ModelGPUState& state)
{
    // Deleted directly instead of through the garbage, because the context is current during a
    // draw. Zero entries are ignored by GL.
    if (!state.textures.empty())
        glDeleteTextures(GLsizei(state.textures.size()), state.textures.data());
    // Entry i belongs to picture i of the model. Pictures that are skipped below keep 0, so the
    // numbering holds.
    state.textures.assign(model.pictures.size(), 0);
    for (std::size_t i = 0; i < model.pictures.size(); ++i) {
        const auto& levels = model.pictures[i].levels;
        if (levels.empty() || levels.front().w <= 0 || levels.front().h <= 0)
            continue;
        // Just the largest level is sent; GL builds the smaller ones from it.
        const auto& l = levels.front();
        // Too few bytes for the stated size would make GL read past the end of the vector.
        if (l.px.size() < std::size_t(l.w) * std::size_t(l.h) * 4)
            continue;
        GLuint t = 0;
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(l.w), GLsizei(l.h), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     l.px.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        // A picture that fails is left out and the draw goes on; its triangles then show the plain
        // vertex light.
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &t);
            continue;
        }
        state.textures[i] = t;
    }
}

void rebuildGeometry(const HeadModel& model, ModelGPUState& state, std::size_t n)
{
    // Triangles grouped by (picture, two-sided), keys in the order they first appear.
    std::vector<std::pair<std::int32_t, bool>> keys;
    // Triangles with keys A, B, A are reordered to A, A, B, giving groups A (start 0, count 6) and
    // B (start 6, count 3). The separate key list preserves first appearance, which the sorted map
    // would lose. triPic and triBoth must have one entry a triangle, as draw has checked.
    std::map<std::pair<std::int32_t, bool>, std::vector<std::uint32_t>> lists;
    const std::size_t triangles = model.tris.size() / 3;
    for (std::size_t t = 0; t < triangles; ++t) {
        const std::pair<std::int32_t, bool> key{model.triPic[t], model.triBoth[t] != 0};
        auto [it, fresh] = lists.try_emplace(key);
        if (fresh)
            keys.push_back(key);
        it->second.insert(it->second.end(), model.tris.begin() + std::ptrdiff_t(3 * t),
                          model.tris.begin() + std::ptrdiff_t(3 * t + 3));
    }
    std::vector<std::uint32_t> index;
    index.reserve(model.tris.size());
    state.groups.clear();
    for (const auto& key : keys) {
        const auto& list = lists[key];
        state.groups.push_back({key.first, key.second, std::int64_t(index.size()), std::int64_t(list.size())});
        index.insert(index.end(), list.begin(), list.end());
    }
    upload(state.index, GL_ELEMENT_ARRAY_BUFFER, index.data(), index.size(), 4);
    // Coordinates that do not match the points are replaced by zeros, so the buffer still has an
    // entry for every index.
    std::vector<vec2> uv = model.uv.size() == n ? model.uv : std::vector<vec2>(n);
    upload(state.uv, GL_ARRAY_BUFFER, uv.data(), uv.size(), 8);
    // The fade width is read from QV_EDGE once per process, with 0.08 when the value is not
    // finite.
    std::vector<float> fade = edgeFade(model, [] {
        static const float k = [] {
            const double v = platform::envCNumber("QV_EDGE", 0.08);
            return std::isfinite(v) ? float(v) : 0.08f;
        }();
        return k;
    }());
    // An empty result means no fade, so the points become fully opaque.
    if (fade.size() != n)
        fade.assign(n, 1.0f);
    upload(state.fade, GL_ARRAY_BUFFER, fade.data(), fade.size(), 4);
    // Noted after the uploads, so draw skips this work until the geometry stamp or the number of
    // points changes.
    state.geoStamp = model.geoStamp;
    state.points = std::int64_t(n);
}

void attribute(GLuint location, const ModelGPUState::Buffer& b, GLint size)
{
    // glVertexAttribPointer remembers the buffer bound at that moment, so the binding must come
    // first. Stride 0 means the values are packed tightly.
    glBindBuffer(GL_ARRAY_BUFFER, b.name);
    glEnableVertexAttribArray(location);
    glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, nullptr);
}

}  // namespace

bool ModelGPU::draw(HeadModel& model, const Frame& f, std::vector<std::uint8_t>& rgba)
{
    const auto t0 = Clock::now();
    const std::size_t n = f.sp.size();
    // The vectors are uploaded as n entries and the triangle lists are read in step, so a mismatch
    // in length would read past an end.
    if (n == 0 || model.tris.size() < 3 || f.lit.size() != n || model.triPic.size() != model.tris.size() / 3 ||
        model.triBoth.size() != model.tris.size() / 3)
        return false;
    // The card fetches vertices by these indexes without checking them against our counts, so one
    // bad index refuses the whole draw.
    for (std::uint32_t i : model.tris)
        if (i >= n)
            return false;
    const double ax = f.area.x, ay = f.area.y, aw = f.area.width, ah = f.area.height;
    // Checked before the conversion to int, which is undefined for NaN or values out of range.
    // Negative sizes pass here and are stopped by the test for at least one pixel.
    if (!std::isfinite(ax) || !std::isfinite(ay) || !std::isfinite(aw) || !std::isfinite(ah) || std::fabs(ax) > 1e9 ||
        std::fabs(ay) > 1e9 || aw > 1e9 || ah > 1e9)
        return false;
    const int W = int(std::trunc(aw)), H = int(std::trunc(ah));
    if (W < 1 || H < 1)
        return false;
    // Corner and size are both cut towards zero, so a 640.7 wide area gives a 640 wide target and
    // its corner lies on a whole pixel.
    const double originX = std::trunc(ax), originY = std::trunc(ay);
    // The box relative to the area. It must lie fully inside, as the scissor, the resolve and the
    // read-back all use it unclipped.
    const int bx = int(f.box.x - originX), by = int(f.box.y - originY);
    if (f.box.width < 1 || f.box.height < 1 || bx < 0 || by < 0 || bx + f.box.width > W || by + f.box.height > H)
        return false;
    Impl& g = *impl_;
    if (!g.current())
        return false;
    // Lets the context go on each return path below, including the failures.
    struct Release {
        Impl& g;
        ~Release() { g.release(); }
    } releaseAfter{g};
    // The first moment when names queued by freed models can be deleted, as the context has just
    // become current.
    g.emptyGarbage();
    if (!g.ensureTargets(W, H))
        return false;

    // Replacing a state made by another renderer destroys it here once no one else holds it, and
    // its destructor sends the names to that renderer's bin, not to this one.
    if (!model.gpuState || model.gpuState->owner != this) {
        model.gpuState = std::make_shared<ModelGPUState>();
        model.gpuState->owner = this;
        model.gpuState->garbage = g.garbage;
    }
    ModelGPUState& state = *model.gpuState;
    // Material shading needs both full sets. With either missing, the pictures are drawn with the
    // vertex light alone.
    const bool normals = f.vn.size() == n && f.vcol.size() == n;
    if (state.picStamp != model.picStamp) {
        uploadPictures(model, state);
        state.picStamp = model.picStamp;
    }
    // The point count is compared too, because the fade and picture coordinates hold one value for
    // each point.
    if (state.geoStamp != model.geoStamp || state.points != std::int64_t(n))
        rebuildGeometry(model, state, n);
    // Positions and light are sent at each draw without comparing stamps, unlike pictures and
    // geometry.
    upload(state.sp, GL_ARRAY_BUFFER, f.sp.data(), n, 16);
    upload(state.lit, GL_ARRAY_BUFFER, f.lit.data(), n, 16);
    if (normals) {
        upload(state.vn, GL_ARRAY_BUFFER, f.vn.data(), n, 16);
        upload(state.vcol, GL_ARRAY_BUFFER, f.vcol.data(), n, 16);
    }

    float nearest = f.nearest, farthest = f.farthest;
    const bool occluder = !f.occ.empty() && !f.occTris.empty();
    if (occluder) {
        for (const auto& p : f.occ) {
            // The depth range is widened to take in the occluder, which would otherwise fall
            // outside 0.01 to 0.99 and could be clipped.
            nearest = std::min(nearest, p.z);
            farthest = std::max(farthest, p.z);
        }
        for (std::uint32_t i : f.occTris)
            if (i >= f.occ.size())
                return false;
        upload(state.occ, GL_ARRAY_BUFFER, f.occ.data(), f.occ.size(), 16);
        upload(state.occIndex, GL_ELEMENT_ARRAY_BUFFER, f.occTris.data(), f.occTris.size(), 4);
        state.occCount = std::int64_t(f.occTris.size());
    }
    // zf below divides by this range, so a model with no depth at all is refused, as are NaN and
    // infinite bounds.
    if (!(nearest < farthest) || !std::isfinite(nearest) || !std::isfinite(farthest))
        return false;
    const auto t1 = Clock::now();
    // Draws take the four resolve textures in turn: 0, 1, 2, 3, then 0 again. The counter moves on
    // even if this draw fails later.
    const int ring = next_;
    next_ = (next_ + 1) % 4;

    glBindFramebuffer(GL_FRAMEBUFFER, g.manyFbo);
    glViewport(0, 0, W, H);
    glEnable(GL_SCISSOR_TEST);
    // The scissor also limits the clear, so pixels of the shared target outside the box are
    // neither cleaned nor drawn.
    glScissor(bx, by, f.box.width, f.box.height);
    glClearColor(0, 0, 0, 0);
    glClearDepth(1.0);
    glDepthMask(GL_TRUE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glFrontFace(GL_CCW);
    glBindVertexArray(g.vao);
    const float xf[4] = {float(originX), float(originY), 2.0f / float(W), 2.0f / float(H)};
    const float zf[4] = {nearest, 1.0f / (farthest - nearest), 0, 0};

    // The occluder is drawn first with colour off. It leaves depth behind, so model parts farther
    // away fail GL_LESS and those pixels stay clear.
    if (occluder && state.occCount >= 1) {
        glUseProgram(g.occPipe);
        glUniform4fv(g.occXf, 1, xf);
        glUniform4fv(g.occZf, 1, zf);
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glEnable(GL_CULL_FACE);
        glCullFace(GL_BACK);
        // The vertex array object remembers attributes from the last draw. This pass needs
        // position alone, and the others may still point at buffers of a different size or of
        // another model.
        for (GLuint i = 1; i <= 5; ++i)
            glDisableVertexAttribArray(i);
        attribute(0, state.occ, 4);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, state.occIndex.name);
        glDrawElements(GL_TRIANGLES, GLsizei(state.occCount), GL_UNSIGNED_INT, nullptr);
        // Colour must be switched on again before the model itself is drawn.
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }

    glUseProgram(g.pipe);
    glUniform4fv(g.at.xf, 1, xf);
    glUniform4fv(g.at.zf, 1, zf);
    const vec3& L = heads::lightDir();
    const vec3& Hv = heads::halfDir();
    glUniform4f(g.at.light, L.x, L.y, L.z, 0);
    glUniform4f(g.at.half_, Hv.x, Hv.y, Hv.z, 0);
    attribute(0, state.sp, 4);
    attribute(1, state.lit, 4);
    // Without normals the light buffer fills both slots, so each attribute has n entries. The
    // values go unread, because mode 2 is chosen only when normals are present.
    attribute(2, normals ? state.vn : state.lit, 4);
    attribute(3, normals ? state.vcol : state.lit, 4);
    attribute(4, state.uv, 2);
    attribute(5, state.fade, 1);
    // The occluder pass bound its own index list, so the model's has to be bound again here.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, state.index.name);
    for (GLuint unit = 0; unit < 3; ++unit)
        glBindSampler(unit, g.sampler);
    // The axis gives direction and half width in one: (30, 40) becomes the direction (0.6, 0.8)
    // and the half width 50. The third value of holeB switches the hole on in the shader.
    if (f.hole) {
        const float len = std::hypot(f.hole->axis.x, f.hole->axis.y);
        const float ux = len > 0 ? f.hole->axis.x / len : 1, uy = len > 0 ? f.hole->axis.y / len : 0;
        glUniform4f(g.at.holeA, f.hole->centre.x, f.hole->centre.y, ux, uy);
        glUniform4f(g.at.holeB, len, f.hole->halfHeight, 1, 0);
    } else {
        glUniform4f(g.at.holeA, 0, 0, 0, 0);
        glUniform4f(g.at.holeB, 0, 0, 0, 0);
    }
    // Must be set at each draw, as a program's uniforms keep the values of the last model drawn.
    glUniform4f(g.at.teeth, f.up, f.low, lodBias(), 0);
    // Gives 0 for an index out of range as well as for a picture that was not uploaded, so -1 can
    // stand for no map.
    auto texture = [&](std::int64_t i) -> GLuint {
        return i >= 0 && std::size_t(i) < state.textures.size() ? state.textures[std::size_t(i)] : 0;
    };
    for (const auto& group : state.groups) {
        if (group.count < 1)
            continue;
        const std::int32_t p = group.pic;
        // Starts at the plain vertex light. Picture -2 selects the painted mouth, a usable picture
        // gives mode 1, and normals with a map reference raise that to the material.
        float mode = 0, relief = 0, mr = 0, bump = 1, metal = 1, rough = 1;
        if (p == -2) {
            mode = 3;
        } else if (p >= 0 && std::size_t(p) < model.pictures.size() && texture(p)) {
            glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, texture(p));
            mode = 1;
            const auto& pic = model.pictures[std::size_t(p)];
            if (normals && (pic.nrm >= 0 || pic.mr >= 0)) {
                mode = 2;
                // A map that is named but was not uploaded leaves its flag at 0; the material is
                // still used with its plain factors.
                if (texture(pic.nrm)) {
                    glActiveTexture(GL_TEXTURE1);
                    glBindTexture(GL_TEXTURE_2D, texture(pic.nrm));
                    relief = 1;
                }
                if (texture(pic.mr)) {
                    glActiveTexture(GL_TEXTURE2);
                    glBindTexture(GL_TEXTURE_2D, texture(pic.mr));
                    mr = 1;
                }
                bump = pic.bump;
                metal = pic.metal;
                rough = pic.rough;
            }
        }
        glUniform4f(g.at.p0, mode, relief, mr, bump);
        glUniform4f(g.at.p1, metal, rough, f.amb, f.dif);
        // Two-sided groups must show their backs; the others drop them. Set for each group, since
        // the previous one may have left the opposite.
        if (group.both) {
            glDisable(GL_CULL_FACE);
        } else {
            glEnable(GL_CULL_FACE);
            glCullFace(GL_BACK);
        }
        // With a bound index buffer this pointer is an offset in bytes: start 6 becomes 24.
        glDrawElements(GL_TRIANGLES, GLsizei(group.count), GL_UNSIGNED_INT,
                       reinterpret_cast<const void*>(std::uintptr_t(4 * group.start)));
    }

    // Resolve the box into the ring's texture, then read it back through the pack buffer.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.manyFbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, g.doneFbo[ring]);
    // glReadPixels cannot read a multisampled framebuffer, so the samples are averaged by this
    // copy. Such a copy needs matching rectangles, hence the box keeps its place.
    glBlitFramebuffer(bx, by, bx + f.box.width, by + f.box.height, bx, by, bx + f.box.width, by + f.box.height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, g.doneFbo[ring]);
    const std::size_t rowBytes = std::size_t(f.box.width) * 4, bytes = rowBytes * std::size_t(f.box.height);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, g.pack);
    if (g.packCapacity < bytes) {
        g.packCapacity = bytes * 5 / 4;
        glBufferData(GL_PIXEL_PACK_BUFFER, GLsizeiptr(g.packCapacity), nullptr, GL_STREAM_READ);
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // With a pack buffer bound, the null pointer means offset 0 in that buffer, so the pixels stay
    // on GL's side until they are mapped.
    glReadPixels(bx, by, f.box.width, f.box.height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    GLsync fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Waits two seconds at most, so a stuck card cannot hold the caller for good. The flush flag
    // sends the fence to the card; unsent, it might never be signalled.
    const GLenum waited = glClientWaitSync(fence, GL_SYNC_FLUSH_COMMANDS_BIT, 2'000'000'000ull);
    glDeleteSync(fence);
    // On a timeout or a failed wait nothing is mapped, and the draw reports failure after
    // restoring the bindings.
    const auto* px = waited == GL_ALREADY_SIGNALED || waited == GL_CONDITION_SATISFIED
                         ? static_cast<const std::uint8_t*>(
                               glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, GLsizeiptr(bytes), GL_MAP_READ_BIT))
                         : nullptr;
    bool drawn = px && glGetError() == GL_NO_ERROR;
    if (px) {
        // GL's rows run bottom first; the picture's rows top first.
        if (rgba.size() < bytes)
            rgba.resize(bytes);
        // For a box 4 rows high, row 0 is taken from GL's row 3. `rgba` may be longer than the box
        // needs; only its first `bytes` bytes are written.
        for (int row = 0; row < f.box.height; ++row)
            std::memcpy(rgba.data() + std::size_t(row) * rowBytes,
                        px + std::size_t(f.box.height - 1 - row) * rowBytes, rowBytes);
        glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
    }
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glBindVertexArray(0);
    glDisable(GL_SCISSOR_TEST);
    // Tested after the bindings are undone, so a failed draw leaves the context in the same state
    // as a good one.
    if (!drawn)
        return false;
    const auto t2 = Clock::now();
    // The upload time includes the checks and target setup; the wait covers drawing, read-back and
    // the copy into `rgba`. A failed draw leaves the earlier times standing.
    lastUpload = msBetween(t0, t1);
    lastWait = msBetween(t1, t2);
    return true;
}

// Gives each point an opacity that rises smoothly from 0 at the head's open cut edge to 1 at
// distance K. Points are sorted into cubes of side K, so anything within K of a point lies in its
// own cube or the 26 around it. An empty result means no fading: not a head, too few face
// landmarks, an unusable K or no open edge found.
std::vector<float> edgeFade(const HeadModel& model, float K)
{
    if (!model.isHead || model.faceLm.size() < 468 || !(K > 0) || !std::isfinite(K))
        return {};
    const std::size_t n = model.pos.size();
    // Points that no triangle uses are marked out, so that they neither form an edge nor hide one.
    std::vector<std::uint8_t> used(n, 0);
    for (std::uint32_t i : model.tris)
        if (i < n)
            used[i] = 1;
    // Cells must fit 32 bits; points beyond that reach (huge or not finite) are left unfaded.
    using Cell = std::array<std::int32_t, 3>;
    auto cellOf = [K](const vec3& p) -> std::optional<Cell> {
        const double cx = std::floor(double(p.x) / K), cy = std::floor(double(p.y) / K),
                     cz = std::floor(double(p.z) / K);
        constexpr double lim = 2.0e9;
        // Phrased so that NaN fails as well. The bound stays below the 32-bit limit, which leaves
        // room for the neighbour steps of one cell.
        if (!(std::fabs(cx) < lim && std::fabs(cy) < lim && std::fabs(cz) < lim))
            return std::nullopt;
        return Cell{std::int32_t(cx), std::int32_t(cy), std::int32_t(cz)};
    };
    const heads::CutSurface height(model.faceLm);
    // Cells where the mesh goes on clearly beneath the cut surface, by more than 0.002. The margin
    // keeps points lying on the cut itself from counting.
    std::set<Cell> below;
    for (std::size_t i = 0; i < n; ++i)
        if (used[i] && model.pos[i].y < height(model.pos[i]) - 0.002f)
            if (auto c = cellOf(model.pos[i]))
                below.insert(*c);
    // True when the mesh continues below the cut in this cell or a neighbouring one; such a place
    // is not an open edge.
    auto nearBelow = [&](const Cell& c) {
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                    if (below.count(Cell{c[0] + dx, c[1] + dy, c[2] + dz}))
                        return true;
        return false;
    };
    std::map<Cell, std::vector<vec3>> rim;
    for (std::size_t i = 0; i < n; ++i) {
        // Edge points lie on the cut surface to within 0.0001, and only those used by a triangle
        // count.
        if (!used[i] || !(std::fabs(model.pos[i].y - height(model.pos[i])) < 0.0001f))
            continue;
        const auto c = cellOf(model.pos[i]);
        if (c && !nearBelow(*c))
            rim[*c].push_back(model.pos[i]);
    }
    if (rim.empty())
        return {};
    std::vector<float> fade(n, 1.0f);
    for (std::size_t i = 0; i < n; ++i) {
        const vec3& p = model.pos[i];
        const auto c = cellOf(p);
        if (!c)
            continue;
        // Starting at K squared caps the distance, so a point with no edge nearby ends at an
        // opacity of exactly 1.
        float d2 = K * K;
        for (int dx = -1; dx <= 1; ++dx)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz) {
                    // Looked up with find, because indexing would add empty cells to the map.
                    const auto it = rim.find(Cell{(*c)[0] + dx, (*c)[1] + dy, (*c)[2] + dz});
                    if (it == rim.end())
                        continue;
                    for (const vec3& r : it->second) {
                        const float ex = p.x - r.x, ey = p.y - r.y, ez = p.z - r.z;
                        d2 = std::min(d2, ex * ex + ey * ey + ez * ez);
                    }
                }
        // With K = 0.08, a point 0.02 from the edge has o = 0.25 and opacity about 0.16; at 0.04
        // both are 0.5.
        const float o = std::sqrt(d2) / K;
        fade[i] = o * o * (3 - 2 * o);
    }
    return fade;
}

namespace {

// Shared by the renderer choices of the whole process, so the note is the line logged last by
// whichever came last.
std::mutex noteLock;
std::string note;

}  // namespace

std::string modelDrawingNote()
{
    // Returned as a copy made under the lock, since another thread may be replacing the text.
    std::lock_guard hold(noteLock);
    return note;
}

// Returns the card's renderer, or null when the processor should draw. reason_ carries the
// decision: empty means the card. The pointer stays owned by this object, and gpu_ is kept when
// the setting turns to the processor, so turning back costs no new context.
ModelGPU* ModelRendererChoice::renderer(ModelDrawing choice)
{
    if (choice == ModelDrawing::processor) {
        reason_ = "the setting asks for the processor";
    } else {
        // Tried once for the life of this object. A failure is remembered in whyNot_ and not
        // repeated at each frame.
        if (!tried_) {
            tried_ = true;
            gpu_ = ModelGPU::make(&whyNot_);
        }
        if (!gpu_)
            reason_ = whyNot_.empty() ? "QV_MODEL_CPU is set" : whyNot_;
        else if (choice == ModelDrawing::automatic && gpu_->isSoftware())
            reason_ = "only a software renderer (" + gpu_->rendererName() + ") is here";
        else
            reason_.clear();
    }
    // Logs when the setting differs from the one logged last, not at each frame.
    if (choice != logged_) {
        logged_ = choice;
        const std::string line = reason_.empty() ? "3D heads are drawn on the graphics card: " + gpu_->rendererName()
                                                 : "3D heads are drawn on the processor: " + reason_;
        platform::log(platform::Category::faces, line);
        std::lock_guard hold(noteLock);
        note = line;
    }
    return reason_.empty() ? gpu_.get() : nullptr;
}

}  // namespace facetta
