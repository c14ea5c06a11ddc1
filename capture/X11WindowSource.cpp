#include "capture/X11WindowSource.h"

#include "platform/DispatchQueue.h"
#include "platform/PictureLimits.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

// Xlib names its return type by a macro that would hide the frame status below.
#undef Status

#include <opencv2/imgproc.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

namespace capture {

namespace {

// Xlib reports protocol errors (a window that went away meanwhile) to one process-wide handler; it
// notes them for the thread whose call caused them instead of ending the process.
thread_local int xError = 0;

int noteXError(Display*, XErrorEvent* event)
{
    xError = event->error_code ? event->error_code : 1;
    return 0;
}

void installErrorHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(noteXError);
    });
}

// Errors of the calls made between its making and `failed`.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* d)
        : d_(d)
    {
        XSync(d_, False);
        xError = 0;
    }
    bool failed()
    {
        XSync(d_, False);
        return xError != 0;
    }

private:
    Display* d_;
};

struct Atoms {
    Atom clientList, wmName, utf8, windowType, typeNormal, pid;
    explicit Atoms(Display* d)
        : clientList(XInternAtom(d, "_NET_CLIENT_LIST", False))
        , wmName(XInternAtom(d, "_NET_WM_NAME", False))
        , utf8(XInternAtom(d, "UTF8_STRING", False))
        , windowType(XInternAtom(d, "_NET_WM_WINDOW_TYPE", False))
        , typeNormal(XInternAtom(d, "_NET_WM_WINDOW_TYPE_NORMAL", False))
        , pid(XInternAtom(d, "_NET_WM_PID", False))
    {
    }
};

// A property's items, or none when the window lacks it.
template <class T>
std::optional<std::vector<T>> property(Display* d, Window w, Atom name, Atom type, int format)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1 << 16, False, type, &actualType, &actualFormat, &count, &after, &data) !=
            Success ||
        actualType != type || actualFormat != format || !data) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    std::vector<T> out;
    if (format == 8) {
        out.assign(reinterpret_cast<const T*>(data), reinterpret_cast<const T*>(data) + count);
    } else {
        // 32-bit items come as longs.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i)
            out.push_back(T(items[i]));
    }
    XFree(data);
    return out;
}

std::optional<std::string> windowTitle(Display* d, Window w, const Atoms& atoms)
{
    if (auto name = property<char>(d, w, atoms.wmName, atoms.utf8, 8))
        return std::string(name->begin(), name->end());
    char* legacy = nullptr;
    if (XFetchName(d, w, &legacy) && legacy) {
        std::string title = legacy;
        XFree(legacy);
        return title;
    }
    return std::nullopt;
}

// The pixels of one window: its Composite pixmap (or the window itself) read into a shared-memory
// image. Made again after the window's size changed.
class Grabber {
public:
    // `redirected`: the connection already keeps the window off screen.
    Grabber(Display* d, Window w, bool composite, bool shm, bool redirected = false)
        : d_(d)
        , w_(w)
        , composite_(composite)
        , shm_(shm)
        , redirected_(redirected)
    {
    }
    ~Grabber() { release(); }

    // The window's pixels, opaque BGRA, at its own size scaled down to at most 4K; none when it can't be read now (unmapped,
    // gone), with `error` saying why.
    platform::PixelBufferRef grab(std::unique_ptr<platform::PixelBufferPool>& pool, std::string& error)
    {
        if (!image_ && !prepare(error))
            return nullptr;
        ErrorTrap trap(d_);
        if (!pool || pool->width() != outWidth_ || pool->height() != outHeight_)
            pool = std::make_unique<platform::PixelBufferPool>(outWidth_, outHeight_, 8);
        platform::PixelBufferRef out = pool->take();
        if (!out) {
            error = "no picture buffer is free";
            return nullptr;
        }
        // A window larger than 4K is read a band of rows at a time, each band scaled down into the
        // picture: a 16000 × 16000 window never lies whole in our memory.
        const int perBand = outHeight_ == height_ ? height_ : std::max(1, (bandRows_ - 1) * outHeight_ / height_);
        for (int y0 = 0; y0 < outHeight_; y0 += perBand) {
            const int y1 = std::min(outHeight_, y0 + perBand);
            const int s0 = int(std::int64_t(y0) * height_ / outHeight_);
            const int s1 = std::min(height_, int((std::int64_t(y1) * height_ + outHeight_ - 1) / outHeight_));
            const int at = std::min(s0, height_ - bandRows_);  // the last band overlaps the one before
            if (!readBand(at)) {
                // Most often the window was unmapped or resized: start afresh on the next picture.
                release();
                error = "the window can't be read now";
                return nullptr;
            }
            const cv::Mat from(s1 - s0, width_, CV_8UC4, image_->data + std::size_t(s0 - at) * image_->bytes_per_line,
                               std::size_t(image_->bytes_per_line));
            cv::Mat to(y1 - y0, outWidth_, CV_8UC4, out->row(y0), out->bytesPerRow());
            if (from.size() == to.size())
                from.copyTo(to);
            else
                cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
            for (int y = 0; y < to.rows; ++y) {
                auto* row = to.ptr<std::uint32_t>(y);
                for (int x = 0; x < to.cols; ++x)
                    row[x] |= 0xff000000u;  // the X byte of a 24-bit visual is undefined
            }
        }
        if (trap.failed()) {
            release();
            error = "the window can't be read now";
            return nullptr;
        }
        return out;
    }

    // Read again from the window's current size.
    void reset() { release(); }

private:
    // Rows at..at + bandRows_ of the window into image_.
    bool readBand(int at)
    {
        const Drawable from = pixmap_ ? pixmap_ : w_;
        if (shm_)
            return XShmGetImage(d_, from, image_, 0, at, AllPlanes);
        return XGetSubImage(d_, from, 0, at, unsigned(width_), unsigned(bandRows_), AllPlanes, ZPixmap, image_, 0,
                            0) != nullptr;
    }

    bool prepare(std::string& error)
    {
        ErrorTrap trap(d_);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(d_, w_, &a) || trap.failed()) {
            error = "the window is gone";
            return false;
        }
        if (a.map_state != IsViewable) {
            error = "the window is not on screen";
            return false;
        }
        if (a.depth != 24 && a.depth != 32) {
            error = "the window's colours (" + std::to_string(a.depth) + " bits) can't be read";
            return false;
        }
        width_ = a.width;
        height_ = a.height;
        outWidth_ = width_;
        outHeight_ = height_;
        platform::fitWithin(outWidth_, outHeight_);
        bandRows_ = height_;
        if (outHeight_ != height_) {
            // About 16 MB a band, and at least the rows that make one row of the picture.
            constexpr std::int64_t bandBytes = std::int64_t(16) << 20;
            const int least = (height_ + outHeight_ - 1) / outHeight_ + 1;
            bandRows_ = std::clamp(int(bandBytes / (std::int64_t(width_) * 4)), least, height_);
        }
        if (composite_) {
            // Kept off screen from now until this connection closes, so that later pictures are whole
            // even where other windows cover it. (What was covered at this moment the application
            // draws again after the server asks it to.)
            if (!redirected_) {
                XCompositeRedirectWindow(d_, w_, CompositeRedirectAutomatic);
                redirected_ = true;
            }
            pixmap_ = XCompositeNameWindowPixmap(d_, w_);
            if (trap.failed()) {
                pixmap_ = 0;
                error = "the window's picture can't be had";
                return false;
            }
        }
        if (shm_) {
            image_ = XShmCreateImage(d_, a.visual, unsigned(a.depth), ZPixmap, nullptr, &segment_, unsigned(width_),
                                     unsigned(bandRows_));
            if (!image_) {
                release();
                error = "no shared memory for the picture";
                return false;
            }
            segment_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * std::size_t(bandRows_),
                                    IPC_CREAT | 0600);
            if (segment_.shmid < 0) {
                release();
                error = "no shared memory for the picture";
                return false;
            }
            segment_.shmaddr = image_->data = static_cast<char*>(shmat(segment_.shmid, nullptr, 0));
            segment_.readOnly = False;
            // Marked for removal at once: it goes when both sides let go, even after a crash.
            const bool attached = segment_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(d_, &segment_);
            XSync(d_, False);
            shmctl(segment_.shmid, IPC_RMID, nullptr);
            if (!attached || trap.failed()) {
                release();
                error = "the display refused shared memory";
                return false;
            }
            shmAttached_ = true;
        } else {
            image_ = XCreateImage(d_, a.visual, unsigned(a.depth), ZPixmap, 0, nullptr, unsigned(width_),
                                  unsigned(bandRows_), 32, 0);
            if (!image_) {
                release();
                error = "no memory for the picture";
                return false;
            }
            image_->data = static_cast<char*>(
                std::malloc(std::size_t(image_->bytes_per_line) * std::size_t(bandRows_)));
        }
        if (image_->bits_per_pixel != 32) {
            release();
            error = "the display's pixel layout can't be read";
            return false;
        }
        return true;
    }

    void release()
    {
        if (image_) {
            if (shmAttached_) {
                XShmDetach(d_, &segment_);
                XSync(d_, False);
                shmAttached_ = false;
            }
            if (shm_ && segment_.shmaddr && segment_.shmaddr != reinterpret_cast<char*>(-1)) {
                shmdt(segment_.shmaddr);
                image_->data = nullptr;
            }
            segment_ = {};
            XDestroyImage(image_);  // frees data made with malloc
            image_ = nullptr;
        }
        if (pixmap_) {
            ErrorTrap trap(d_);
            XFreePixmap(d_, pixmap_);
            trap.failed();
            pixmap_ = 0;
        }
    }

    Display* d_;
    Window w_;
    bool composite_, shm_;
    bool redirected_ = false;
    Pixmap pixmap_ = 0;
    XImage* image_ = nullptr;
    XShmSegmentInfo segment_{};
    bool shmAttached_ = false;
    int width_ = 0, height_ = 0;        // the window's
    int outWidth_ = 0, outHeight_ = 0;  // the picture's: the window's, at most 4K
    int bandRows_ = 0;                  // rows of the window read at once
};

// `picture` scaled to `width` × `height` (the same buffer when it already has that size).
platform::PixelBufferRef scaled(platform::PixelBufferRef picture, int width, int height,
                                std::unique_ptr<platform::PixelBufferPool>& pool)
{
    if (!picture || (picture->width() == width && picture->height() == height))
        return picture;
    if (!pool || pool->width() != width || pool->height() != height)
        pool = std::make_unique<platform::PixelBufferPool>(width, height, 8);
    platform::PixelBufferRef out = pool->take();
    if (!out)
        return nullptr;
    const cv::Mat from(picture->height(), picture->width(), CV_8UC4, picture->data(), picture->bytesPerRow());
    cv::Mat to(height, width, CV_8UC4, out->data(), out->bytesPerRow());
    cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
    return out;
}

}  // namespace

struct X11WindowSource::Connection {
    Display* d = nullptr;
    bool composite = false;
    bool shm = false;

    static std::unique_ptr<Connection> open(const char* name, std::string& error)
    {
        installErrorHandler();
        Display* d = XOpenDisplay(name);
        if (!d) {
            const char* shown = name ? name : std::getenv("DISPLAY");
            error = std::string("the display ") + (shown ? shown : "(none)") + " can't be opened";
            return nullptr;
        }
        auto c = std::make_unique<Connection>();
        c->d = d;
        int event = 0, errorBase = 0, major = 0, minor = 0;
        if (XCompositeQueryExtension(d, &event, &errorBase) && XCompositeQueryVersion(d, &major, &minor))
            c->composite = major > 0 || minor >= 2;  // 0.2 gives NameWindowPixmap
        Bool pixmaps = False;
        c->shm = XShmQueryExtension(d) && XShmQueryVersion(d, &major, &minor, &pixmaps);
        // Shared memory only works when the display runs on this machine.
        if (c->shm) {
            const char* shown = name ? name : std::getenv("DISPLAY");
            const std::string where = shown ? shown : "";
            c->shm = where.empty() || where[0] == ':' || where.rfind("unix:", 0) == 0;
        }
        return c;
    }

    ~Connection()
    {
        if (d)
            XCloseDisplay(d);
    }
};

namespace {

class X11Stream : public WindowStream {
public:
    X11Stream(std::unique_ptr<X11WindowSource::Connection> connection, Window window,
              const StreamConfiguration& configuration, platform::DispatchQueue& queue,
              WindowSource::FrameHandler onFrame)
        : connection_(std::move(connection))
        , grabber_(connection_->d, window, connection_->composite, connection_->shm)
        , configuration_(configuration)
        , onFrame_(std::move(onFrame))
        , timer_(queue, [this] { tick(); })
    {
        timer_.start(double(configuration.frameIntervalNumerator) / configuration.frameIntervalTimescale, 0, 0);
    }
    ~X11Stream() override { stop(); }

    void update(const StreamConfiguration& configuration) override
    {
        std::lock_guard lock(mutex_);
        pending_ = configuration;
    }

    void stop() override { timer_.cancel(); }

private:
    void tick()
    {
        {
            std::lock_guard lock(mutex_);
            if (pending_) {
                configuration_ = *pending_;
                pending_.reset();
                grabber_.reset();  // the window's pixmap follows its new size
            }
        }
        std::string error;
        platform::PixelBufferRef picture = grabber_.grab(shots_, error);
        if (picture) {
            // Pictures wider than the stream's limit are scaled down to it.
            if (picture->width() > configuration_.width)
                picture = scaled(std::move(picture), configuration_.width,
                                 std::max(2,
                                          int(double(picture->height()) * configuration_.width / picture->width())),
                                 smaller_);
        }
        CapturedFrame frame;
        frame.status = picture ? CapturedFrame::Status::complete : CapturedFrame::Status::suspended;
        frame.picture = std::move(picture);
        onFrame_(std::move(frame));
    }

    std::unique_ptr<X11WindowSource::Connection> connection_;
    Grabber grabber_;  // capture queue
    StreamConfiguration configuration_;
    std::mutex mutex_;
    std::optional<StreamConfiguration> pending_;
    std::unique_ptr<platform::PixelBufferPool> shots_, smaller_;
    WindowSource::FrameHandler onFrame_;
    platform::TimerSource timer_;  // last: cancelled first
};

}  // namespace

std::shared_ptr<X11WindowSource> X11WindowSource::open(const char* display, std::string& error)
{
    auto connection = Connection::open(display, error);
    if (!connection)
        return nullptr;
    return std::shared_ptr<X11WindowSource>(new X11WindowSource(std::move(connection), display ? display : ""));
}

X11WindowSource::X11WindowSource(std::unique_ptr<Connection> connection, std::string displayName)
    : connection_(std::move(connection))
    , displayName_(std::move(displayName))
{
}

X11WindowSource::~X11WindowSource() = default;

bool X11WindowSource::hasComposite() const
{
    return connection_->composite;
}

bool X11WindowSource::hasShm() const
{
    return connection_->shm;
}

WindowSource::Listing X11WindowSource::listWindows()
{
    std::lock_guard lock(mutex_);
    Display* d = connection_->d;
    const Atoms atoms(d);
    const Window root = DefaultRootWindow(d);
    Listing listing;

    // The window manager's list of application windows; without a window manager, the root's children.
    std::vector<Window> candidates;
    if (auto clients = property<Window>(d, root, atoms.clientList, XA_WINDOW, 32)) {
        candidates = *clients;
    } else {
        Window rootBack = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(d, root, &rootBack, &parent, &children, &count) && children) {
            candidates.assign(children, children + count);
            XFree(children);
        }
    }
    const auto self = std::uint32_t(getpid());
    for (Window w : candidates) {
        ErrorTrap trap(d);
        XWindowAttributes a{};
        const bool known = XGetWindowAttributes(d, w, &a);
        if (!known || trap.failed() || a.map_state != IsViewable || a.override_redirect || a.c_class != InputOutput)
            continue;
        CapturableWindow window;
        window.windowID = std::uint32_t(w);
        XClassHint hint{};
        if (XGetClassHint(d, w, &hint)) {
            window.bundleID = hint.res_class ? hint.res_class : "";
            window.app = window.bundleID.empty() && hint.res_name ? hint.res_name : window.bundleID;
            if (hint.res_name)
                XFree(hint.res_name);
            if (hint.res_class)
                XFree(hint.res_class);
        }
        window.title = windowTitle(d, w, atoms);
        if (auto types = property<Atom>(d, w, atoms.windowType, XA_ATOM, 32); types && !types->empty())
            window.layer = types->front() == atoms.typeNormal ? 0 : 1;
        if (auto pid = property<std::uint32_t>(d, w, atoms.pid, XA_CARDINAL, 32); pid && !pid->empty()) {
            window.processID = pid->front();
            window.ownApplication = window.processID == self;
        }
        window.frame = QSizeF(a.width, a.height);
        window.pointPixelScale = 1;
        if (trap.failed())
            continue;
        // Off screen from the listing on, so that their stills are whole even where covered.
        if (connection_->composite && window.layer == 0 && !window.ownApplication && !window.bundleID.empty())
            keepOffScreen(w);
        listing.windows.push_back(std::move(window));
    }
    return listing;
}

void X11WindowSource::keepOffScreen(unsigned long window)
{
    forgetGoneWindows();
    if (redirectedAt_.count(window))
        return;
    Display* d = connection_->d;
    ErrorTrap trap(d);
    if (redirectedAt_.size() >= mostKeptOffScreen) {
        // The longest kept goes back on screen: a desktop that opens windows all day keeps no list
        // without end.
        const auto oldest = std::min_element(redirectedAt_.begin(), redirectedAt_.end(),
                                             [](const auto& a, const auto& b) { return a.second < b.second; });
        XSelectInput(d, Window(oldest->first), NoEventMask);
        XCompositeUnredirectWindow(d, Window(oldest->first), CompositeRedirectAutomatic);
        redirectedAt_.erase(oldest);
        trap.failed();
    }
    // Its end is told (DestroyNotify), so that a new window given the same number starts afresh.
    XSelectInput(d, Window(window), StructureNotifyMask);
    XCompositeRedirectWindow(d, Window(window), CompositeRedirectAutomatic);
    if (!trap.failed())
        redirectedAt_[window] = std::chrono::steady_clock::now();
}

void X11WindowSource::forgetGoneWindows()
{
    Display* d = connection_->d;
    while (XPending(d) > 0) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == DestroyNotify)
            redirectedAt_.erase(event.xdestroywindow.window);
    }
}

std::size_t X11WindowSource::keptOffScreen()
{
    std::lock_guard lock(mutex_);
    forgetGoneWindows();
    return redirectedAt_.size();
}

std::optional<QSizeF> X11WindowSource::windowSize(std::uint32_t windowID)
{
    std::lock_guard lock(mutex_);
    Display* d = connection_->d;
    ErrorTrap trap(d);
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d, Window(windowID), &a) || trap.failed())
        return std::nullopt;
    return QSizeF(a.width, a.height);
}

platform::PixelBufferRef X11WindowSource::snapshot(const CapturableWindow& window, int width, int height,
                                                   std::string& error)
{
    std::lock_guard lock(mutex_);
    std::unique_ptr<platform::PixelBufferPool> pool, smaller;
    platform::PixelBufferRef picture;
    const Window w = Window(window.windowID);
    if (connection_->composite) {
        keepOffScreen(w);
        // A window taken off screen just now shows what covered it until its application has drawn
        // itself again, which the server asks it to do at once: give it that moment.
        const auto ready = redirectedAt_[w] + std::chrono::milliseconds(150);
        if (const auto now = std::chrono::steady_clock::now(); now < ready)
            std::this_thread::sleep_for(ready - now);
    }
    {
        Grabber grabber(connection_->d, w, connection_->composite, connection_->shm, connection_->composite);
        picture = grabber.grab(pool, error);
    }
    if (!picture)
        return nullptr;
    // Buffers still out when their pool goes are simply freed, so the still outlives both pools.
    return scaled(std::move(picture), width, height, smaller);
}

std::unique_ptr<WindowStream> X11WindowSource::startStream(const CapturableWindow& window,
                                                           const StreamConfiguration& configuration,
                                                           platform::DispatchQueue& queue, FrameHandler onFrame,
                                                           StopHandler, std::string& error)
{
    // Each stream talks to the display on its own connection, from the capture queue only.
    auto connection = Connection::open(displayName_.empty() ? nullptr : displayName_.c_str(), error);
    if (!connection)
        return nullptr;
    {
        ErrorTrap trap(connection->d);
        XWindowAttributes a{};
        if (!XGetWindowAttributes(connection->d, Window(window.windowID), &a) || trap.failed()) {
            error = "the window is gone";
            return nullptr;
        }
    }
    return std::make_unique<X11Stream>(std::move(connection), Window(window.windowID), configuration, queue,
                                       std::move(onFrame));
}

}  // namespace capture
