// engine_bench: milliseconds per 1920×1080 frame (and per 3840×2160 frame in the 4K row) of the whole
// engine render over a recorded clip (face tracking, mesh, background blur and googly eyes, a presenter
// slide whole and zoomed, and a 1080p picture slide zoomed, a
// 1080p picture and a 1080p video as the background), median and 95th percentile. The engine is
// the application's own, with every effect stage installed.
//
//   engine_bench [CLIP] [--frames N] [--threads N] [--repetitions N] [--only TEXT]... [--checksum]
//
// The clip's frames are decoded and scaled to 1920×1080 first, so only the engine is timed. Each
// row renders every frame in turn with one setting; the first 10 renders warm up and are not counted.
// --threads N keeps the whole process on the first N cores it may use (as `taskset` would), so the
// engine sizes its thread groups for N cores; --repetitions N runs the table N times and ends with
// the median of each row's medians; --only runs the rows whose name holds TEXT (or is NAME, given as
// =NAME; several --only add up); --checksum prints a
// hash of every row's output pictures (repeatable for the offline rows only: live rows depend on when
// the jobs finish), to check that a change keeps the same pixels.
// "CPU ms" is the whole process's processor time per counted frame (every thread: the calling thread,
// the tracking and mask jobs and the thread pools, spinning included), next to the wall time; the
// line below each row shares it out between the threads by their names.
// The 4K rows scale each frame up to 3840×2160 just before its render (on the calling thread alone,
// its processor time left out of the CPU column) and render into a 4K output.
// Two OpenCV peers of the background blur run on the same frames in the same run (BlurPeers.h), each
// right beside the blur rows it is weighed against (the peers after ours on one pairing, before it on
// the next), so that the load's drift falls on both sides; each pair prints its own ratios, and the
// table ends with the median of the pairs' ratios beside the processor and the load average. Every
// row gives the masks it made a frame; where ours made fewer than one (a still picture's mask is kept,
// a busy job skips one), its CPU is also given at one mask a frame: the mask job's own cost per mask
// added for each one skipped, so the ratio compares equal cadences.
// The empty room's row renders a room with nobody in it (the clip's backdrop with sensor noise); after
// the table, "face search with nobody in view" gives the face search's own CPU a pass in that room as
// the engine runs it, and the pass on which a face walking into it (the clip sliding in from the right)
// is found.

#include "bench/Inputs.h"
#include "bench/Models.h"
#include "bench/engine/BlurPeers.h"
#include "facetta/engine/FilterEngine.h"
#include "facetta/extras/Intruder.h"
#include "facetta/extras/PropArt.h"
#include "facetta/faces/FaceTracker.h"
#include "facetta/image/Geometry.h"
#include "facetta/image/Parallel.h"
#include "facetta/image/PictureFile.h"
#include "facetta/room/BackgroundReplacement.h"
#include "facetta/room/Segmentation.h"
#include "facetta/standard/StandardEngine.h"
#include "facetta/torso/ClipVideo.h"
#include "facetta/torso/TorsoPack.h"
#include "platform/av/AvHandles.h"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include <sched.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<platform::PixelBufferRef> decode(const std::string& path, int limit)
{
    namespace av = platform::av;
    av_log_set_level(AV_LOG_ERROR);
    int rc = 0;
    const av::InputFormat fmt = av::openInput(path.c_str(), rc);
    if (!fmt || avformat_find_stream_info(fmt.get(), nullptr) < 0)
        throw std::runtime_error("can't open " + path);
    const int stream = av_find_best_stream(fmt.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (stream < 0)
        throw std::runtime_error(path + " has no video");
    const av::CodecContext dec = av::openDecoder(fmt->streams[stream], rc);
    if (!dec)
        throw std::runtime_error("can't decode " + path + ": " + av::errorText(rc));
    const av::Packet packet = av::makePacket();
    const av::Frame frame = av::makeFrame();
    av::Scaler sws;
    std::vector<platform::PixelBufferRef> frames;
    bool draining = false;
    while (static_cast<int>(frames.size()) < limit) {
        rc = avcodec_receive_frame(dec.get(), frame.get());
        if (rc == 0) {
            auto out = platform::PixelBuffer::create(1920, 1080);
            if (!av::fitScaler(sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), 1920,
                               1080, AV_PIX_FMT_BGRA, SWS_BICUBIC))
                throw std::runtime_error("can't convert the pictures of " + path);
            std::uint8_t* dst[4] = {out->data(), nullptr, nullptr, nullptr};
            const int stride[4] = {static_cast<int>(out->bytesPerRow()), 0, 0, 0};
            sws_scale(sws.get(), frame->data, frame->linesize, 0, frame->height, dst, stride);
            frames.push_back(out);
            continue;
        }
        if (rc == AVERROR_EOF || (rc == AVERROR(EAGAIN) && draining))
            break;
        if (av_read_frame(fmt.get(), packet.get()) < 0) {
            draining = true;
            avcodec_send_packet(dec.get(), nullptr);
            continue;
        }
        if (packet->stream_index == stream)
            avcodec_send_packet(dec.get(), packet.get());
        av_packet_unref(packet.get());
    }
    return frames;
}

struct Row {
    const char* name;
    std::function<void(facetta::EngineSettings&)> setup;
    bool live = true;
    std::function<void(facetta::FilterEngine&)> prepare = {};  // runs once after the settings
    bool uhd = false;                                          // frames and output at 3840×2160
    // Runs before each frame's render, inside its time (a live background's new picture).
    std::function<void(facetta::FilterEngine&, std::size_t frame)> eachFrame = {};
    enum class Peer { none, naive, tuned } peer = Peer::none;  // an OpenCV peer renders instead of the engine
    bool emptyRoom = false;  // the empty room's frames instead of the clip's
};

const char* const kBlurRow = "background blur";
const char* const kGooglyBlurRow = "googly eyes + background blur";
const char* const kNaivePeerRow = "peer: naive OpenCV blur";
const char* const kTunedPeerRow = "peer: tuned OpenCV blur";

// The processor's name, for the figures printed beside it.
std::string processorName()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos)
            return line.substr(line.find(':') + 2);
    return "an unknown processor";
}

int coresAllowed()
{
    cpu_set_t allowed;
    return sched_getaffinity(0, sizeof allowed, &allowed) == 0 ? CPU_COUNT(&allowed)
                                                               : int(std::thread::hardware_concurrency());
}

double loadAverage()
{
    double load = -1;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

// The clip's 1080p frames scaled up to 4K one at a time, into buffers the engine no longer holds.
class UhdFrames {
public:
    // The frame scaled up, and the calling thread's processor time that took (ms).
    const platform::PixelBufferRef& scaled(const platform::PixelBuffer& frame, double& cpuMs)
    {
        platform::PixelBufferRef* free = nullptr;
        for (platform::PixelBufferRef& b : ring_)
            if (b.use_count() == 1) {
                free = &b;
                break;
            }
        if (!free)
            free = &ring_.emplace_back(platform::PixelBuffer::create(3840, 2160));
        const double t0 = threadCpuMs();
        // On this thread alone, so its cost can be left out of the engine's.
        facetta::image::keepThreadToItself(1);
        const cv::Mat src(frame.height(), frame.width(), CV_8UC4, const_cast<std::uint8_t*>(frame.data()),
                          frame.bytesPerRow());
        cv::Mat dst((*free)->height(), (*free)->width(), CV_8UC4, (*free)->data(), (*free)->bytesPerRow());
        cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
        facetta::image::keepThreadToItself(0);
        cpuMs += threadCpuMs() - t0;
        return *free;
    }

private:
    std::vector<platform::PixelBufferRef> ring_;
    static double threadCpuMs()
    {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    }
};

// A presenter slide: the cat picture as the background, presenter mode on, zoomed `zoom` times.
Row slideRow(const char* name, double zoom, const std::optional<facetta::image::Img>& slide)
{
    return {name,
            [zoom](facetta::EngineSettings& s) {
                s.effect = facetta::Effect::none;
                s.presenter = true;
                s.slideZoom = zoom;
                s.slideCentre = QPointF(zoom > 1 ? 0.6 : 0.5, zoom > 1 ? 0.4 : 0.5);
            },
            true, [&slide](facetta::FilterEngine& e) { e.setBackground(slide); }};
}

// A torso pack from the built-in art under the face; with `pointing` presenter mode is on and the
// pointer held at the upper left, so the pack's arms reach for it.
Row torsoRow(const char* name, const std::string& pack, bool pointing)
{
    auto torso = std::make_shared<facetta::TorsoPack>(pack, QUILLORA_ART_DIR);
    return {name,
            [torso, pointing](facetta::EngineSettings& s) {
                s.effect = facetta::Effect::none;
                s.torso = torso;
                s.presenter = pointing;
            },
            true,
            [pointing](facetta::FilterEngine& e) {
                if (pointing)
                    e.setPointAt(QPointF(0.3, 0.35));
            }};
}

// As the application sets the engine up: live mode, a full face search every fourth pass on a copy
// that is 640 pixels wide.
void likeTheApp(facetta::FilterEngine& e, facetta::EngineSettings& s)
{
    s.asyncTracking = true;
    e.tracker().detectEvery = 4;
    e.tracker().analysisWidth = 640;
}

// Processor time of the whole process so far (all threads, user and system), in ms.
double processCpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto ms = [](const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

// Processor time of each living thread of the process so far (ns), by thread id, with its name.
struct ThreadTime {
    std::string name;
    double ns = 0;
};
std::map<long, ThreadTime> threadTimes()
{
    std::map<long, ThreadTime> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const long tid = std::atol(entry.path().filename().c_str());
        ThreadTime t;
        std::ifstream(entry.path() / "comm") >> t.name;
        std::ifstream(entry.path() / "schedstat") >> t.ns;
        out[tid] = t;
    }
    return out;
}

// The processor time since `from`, per counted frame (ms), summed by thread name: the frame's thread,
// the loop groups, the tracking and mask jobs and the rest. `leftOutMs` of the frame's thread is not
// the engine's (a 4K row's scaling).
const char* const kThreadGroups[] = {"frame", "loops", "track", "mask", "other"};
std::map<std::string, double> threadShares(const std::map<long, ThreadTime>& from, double frames, double leftOutMs)
{
    std::map<std::string, double> ms;
    for (const char* group : kThreadGroups)
        ms[group] = 0;
    ms["frame"] = -leftOutMs / frames;
    for (const auto& [tid, t] : threadTimes()) {
        const auto before = from.find(tid);
        const double ns = t.ns - (before != from.end() ? before->second.ns : 0);
        const std::string group = tid == long(getpid())        ? "frame"
                                  : t.name == "quillora.loops" ? "loops"
                                  : t.name == "vantrel.track"  ? "track"
                                  : t.name == "vantrel.mask"   ? "mask"
                                                               : "other";
        ms[group] += ns / 1e6 / frames;
    }
    return ms;
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(p * (v.size() - 1) + 0.5));
    return v[i];
}

// The room with nobody in it: the clip's backdrop (the colour of its top-left corner) over the whole
// frame, with a little sensor noise so that no two frames are the same; `count` frames.
std::vector<platform::PixelBufferRef> emptyRoomFrames(const platform::PixelBuffer& clipFrame, int count)
{
    const cv::Vec4b backdrop = *reinterpret_cast<const cv::Vec4b*>(clipFrame.row(4) + 4 * 4);
    cv::RNG rng(66);
    std::vector<platform::PixelBufferRef> out;
    for (int i = 0; i < count; ++i) {
        auto b = platform::PixelBuffer::create(1920, 1080);
        cv::Mat m(b->height(), b->width(), CV_8UC4, b->data(), b->bytesPerRow());
        m.setTo(cv::Scalar(backdrop[0], backdrop[1], backdrop[2], 255));
        cv::Mat noise(m.size(), CV_8UC4);
        rng.fill(noise, cv::RNG::UNIFORM, cv::Scalar(0, 0, 0, 0), cv::Scalar(5, 5, 5, 1));
        m += noise;
        out.push_back(b);
    }
    return out;
}

// A face that walks into the empty room: `kWalkInBefore` empty frames, then the clip's frames sliding in
// from the right, `kWalkInStep` pixels a frame. Frame `i` of that walk, made into `into`.
constexpr int kWalkInBefore = 30, kWalkInStep = 24;
void walkInFrame(const std::vector<platform::PixelBufferRef>& clip, const std::vector<platform::PixelBufferRef>& empty,
                 std::size_t i, cv::Mat& into)
{
    const platform::PixelBuffer& e = *empty[i % empty.size()];
    cv::Mat(e.height(), e.width(), CV_8UC4, const_cast<std::uint8_t*>(e.data()), e.bytesPerRow()).copyTo(into);
    if (i < std::size_t(kWalkInBefore))
        return;
    const int step = int(i) - kWalkInBefore;
    const int dx = std::max(0, 1920 - kWalkInStep * (step + 1));
    const platform::PixelBuffer& c = *clip[std::size_t(step) % clip.size()];
    cv::Mat(c.height(), c.width(), CV_8UC4, const_cast<std::uint8_t*>(c.data()), c.bytesPerRow())(
        cv::Rect(0, 0, 1920 - dx, 1080))
        .copyTo(into(cv::Rect(dx, 0, 1920 - dx, 1080)));
}

// The face search as the engine runs it while nobody is placed (no hints, a quarter search on every
// pass, the app's cadence and analysis width): processor time per pass in the empty room, and on the
// walk-in clip the passes from the first frame of the walk until a face is found.
void reportEmptyRoomSearch(const std::vector<platform::PixelBufferRef>& empty,
                           const std::vector<platform::PixelBufferRef>& clip, int passes)
{
    const auto pass = [](facetta::FaceTracker& t, const platform::PixelBuffer& b) {
        const cv::Mat m(b.height(), b.width(), CV_8UC4, const_cast<std::uint8_t*>(b.data()), b.bytesPerRow());
        return t.track(m, false, false, QPointF(0, 0), true, {}, true);
    };
    const auto made = [] {
        auto t = std::make_unique<facetta::FaceTracker>();
        t->detectEvery = 4;
        t->analysisWidth = 640;
        return t;
    };
    auto tracker = made();
    if (!tracker->available()) {
        std::fprintf(stderr, "engine_bench: %s\n", tracker->unavailableReason().c_str());
        return;
    }
    for (int i = 0; i < 10; ++i)
        pass(*tracker, *empty[std::size_t(i) % empty.size()]);
    std::vector<double> ms;
    int faces = 0;
    const double cpuFrom = processCpuMs();
    for (int i = 0; i < passes; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        faces += int(pass(*tracker, *empty[std::size_t(i) % empty.size()]).faces.size());
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    const double cpu = (processCpuMs() - cpuFrom) / passes;
    tracker = made();
    int found = -1;
    cv::Mat walk;
    const std::size_t walkFrames = kWalkInBefore + 1920 / kWalkInStep + 60;
    for (std::size_t i = 0; i < walkFrames && found < 0; ++i) {
        walkInFrame(clip, empty, i, walk);
        if (!tracker->track(walk, false, false, QPointF(0, 0), true, {}, true).faces.empty() &&
            int(i) >= kWalkInBefore)
            found = int(i) - kWalkInBefore + 1;
    }
    std::printf("\nface search with nobody in view (%d passes, no hints, a quarter search a pass, load %.1f): "
                "CPU %.2f ms a pass, wall median %.2f ms, faces found %d\n",
                passes, loadAverage(), cpu, percentile(ms, 0.5), faces);
    std::printf("a face walking into the empty room (%d px a frame from the right): found on pass %d of the walk "
                "(%d px of the frame crossed)\n",
                kWalkInStep, found, found < 0 ? 0 : std::min(1920, kWalkInStep * found));
}

// A slide the size of the frame: the cat picture made 1920x1080, as a full-screen slide is.
std::optional<facetta::image::Img> fullHdSlide(const facetta::image::Img& picture)
{
    auto slide = facetta::image::Img::clear(cv::Rect(0, 0, 1920, 1080));
    cv::resize(picture.px, slide.px, slide.px.size(), 0, 0, cv::INTER_LINEAR);
    return slide;
}

// The slide's own drawing of the 1080p picture zoomed x2 and panned off the middle (the room stage
// also runs the person cut-out): median ms per frame on this process's cores, against the 3 ms goal.
void reportFullHdSlideDrawing(const facetta::image::Img& slide)
{
    const cv::Rect E(0, 0, 1920, 1080);
    facetta::BackgroundStage stage;
    facetta::image::Img room;
    std::vector<double> ms;
    for (int i = 0; i < 210; ++i) {
        // Panned a little each frame, as the arrows or a Shift-drag move it.
        const QPointF centre(0.55 + 0.1 * (i % 20) / 20.0, 0.4);
        const auto t0 = std::chrono::steady_clock::now();
        const auto T = facetta::image::affineThen(facetta::aspectFillTransform(cv::Rect2d(slide.extent),
                                                                               cv::Rect2d(E)),
                                                  stage.slideTransform(cv::Rect2d(E), 2, centre));
        facetta::image::affineTransform(slide, room, T, &E);
        if (i >= 10)
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    const double median = percentile(ms, 0.5);
    std::printf("1080p picture slide zoomed x2 and panned, drawing alone: median %.2f ms, p95 %.2f ms on %d threads "
                "(%.2f of the 3 ms goal)\n",
                median, percentile(ms, 0.95), cv::getNumThreads(), median / 3.0);
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string sample = bench::mediaFile("sample.mp4").string();
    std::string clip = sample;
    int limit = 150;
    int threads = 0, repetitions = 1;
    std::vector<std::string> only;
    bool checksum = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--frames" && i + 1 < argc)
            limit = std::max(20, std::atoi(argv[++i]));
        else if (a == "--threads" && i + 1 < argc)
            threads = std::max(1, std::atoi(argv[++i]));
        else if (a == "--repetitions" && i + 1 < argc)
            repetitions = std::max(1, std::atoi(argv[++i]));
        else if (a == "--only" && i + 1 < argc)
            only.emplace_back(argv[++i]);
        else if (a == "--checksum")
            checksum = true;
        else
            clip = a;
    }
    // Whether --only picks the row of this name (every row without --only).
    const auto chosen = [&only](const std::string& name) {
        for (const std::string& o : only)
            if (o[0] == '=' ? name == o.substr(1) : name.find(o) != std::string::npos)
                return true;
        return only.empty();
    };
    auto inputs = bench::faceModels();
    if (clip == sample)
        inputs.push_back(sample);
    inputs.push_back(bench::mediaFile("chelsea.png"));  // the slide of the presenter rows
    bench::requireInputs("engine_bench", inputs);
    if (threads > 0) {
        // Before any thread pool starts: they size themselves from this process's cores.
        cpu_set_t allowed, mine;
        CPU_ZERO(&mine);
        if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
            int taken = 0;
            for (int c = 0; c < CPU_SETSIZE && taken < threads; ++c)
                if (CPU_ISSET(c, &allowed)) {
                    CPU_SET(c, &mine);
                    ++taken;
                }
            if (sched_setaffinity(0, sizeof mine, &mine) != 0)
                std::fprintf(stderr, "engine_bench: cannot keep to %d cores\n", threads);
            cv::setNumThreads(taken);
        }
    }
    std::vector<platform::PixelBufferRef> frames;
    try {
        frames = decode(clip, limit);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_bench: %s\n", e.what());
        return 1;
    }
    if (frames.size() < 20) {
        std::fprintf(stderr, "engine_bench: the clip has too few frames\n");
        return 1;
    }
    const auto emptyRoom = emptyRoomFrames(*frames.front(), 30);

    // The slide is drawn into each frame's room: compare the "room" stage of the two slide rows.
    const auto slidePicture = facetta::image::readPicture(bench::mediaFile("chelsea.png"));
    if (!slidePicture) {
        std::fprintf(stderr, "engine_bench: can't read the slide picture chelsea.png\n");
        return 1;
    }
    const auto fullHd = fullHdSlide(*slidePicture);
    // Three placed props and a visitor always on stage, from the built-in art.
    std::vector<std::shared_ptr<facetta::Prop>> props;
    std::shared_ptr<facetta::Intruder> visitor;
    try {
        const double at[3] = {0.4, -0.3, 0.25};
        const char* names[3] = {"elf_boxer", "dog", "plant"};
        for (int i = 0; i < 3; ++i)
            props.push_back(
                std::make_shared<facetta::Prop>(facetta::Prop{facetta::PropArt::load(names[i], QUILLORA_ART_DIR),
                                                              at[i], 0.03, 0.8, 0, i == 1 ? 0.3 : 0, 1.5 * i}));
        visitor = std::make_shared<facetta::Intruder>();
        visitor->clip = facetta::VisitorClip::load("elf", QUILLORA_ART_DIR, "visitor_", true);
        visitor->every = visitor->clip->duration();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "engine_bench: can't load the room's art: %s\n", e.what());
        return 1;
    }
    const std::vector<Row> rows = {
        {"camera picture only (bypass)", [](facetta::EngineSettings& s) { s.bypass = true; }},
        {"googly eyes", [](facetta::EngineSettings& s) { s.effect = facetta::Effect::googly; }},
        {kBlurRow,
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::none;
             s.blurBackground = true;
         }},
        {"bold look + background blur",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::none;
             s.look = facetta::Look::bold;
             s.blurBackground = true;
         }},
        {kGooglyBlurRow,
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::googly;
             s.blurBackground = true;
         }},
        {"googly eyes + background blur + 3 props + visitor",
         [&props, &visitor](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::googly;
             s.blurBackground = true;
             s.props = props;
             s.intruder = visitor;
         }},
        {"background blur, offline (inline jobs)",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::none;
             s.blurBackground = true;
         },
         false},
        {"googly + blur, offline (inline jobs)",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::googly;
             s.blurBackground = true;
         },
         false},
        // Offline rows of the face stages, whose pixels repeat from run to run.
        {"turvel, wig, hat, beard, offline",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::turvel;
             s.shapeFace = facetta::ShapeFace::features;
             s.wig = facetta::Wig::bob;
             s.worn = {{facetta::AccessoryKind::hat, "tophat"}, {facetta::AccessoryKind::beard, "full"}};
         },
         false},
        {"bold look, offline",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::none;
             s.look = facetta::Look::bold;
         },
         false},
        {"tiger face paint, offline",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::none;
             s.paint = "tiger";
         },
         false},
        {"lost kitten, offline", [](facetta::EngineSettings& s) { s.effect = facetta::Effect::lostKitten; }, false},
        {"turvel body with features",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::turvel;
             s.shapeFace = facetta::ShapeFace::features;
         }},
        {"turvel body with features, wig, hat, beard",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::turvel;
             s.shapeFace = facetta::ShapeFace::features;
             s.wig = facetta::Wig::bob;
             s.worn = {{facetta::AccessoryKind::hat, "tophat"}, {facetta::AccessoryKind::beard, "full"}};
         }},
        slideRow("picture slide", 1, slidePicture),
        slideRow("zoomed picture slide (x2)", 2, slidePicture),
        slideRow("zoomed 1080p picture slide (x2)", 2, fullHd),
        // The user's own backgrounds: a 1080p picture, and a 1080p video whose picture changes every
        // frame (the clip itself, half a clip ahead of the camera), handed over as the player does.
        {"1080p picture background", [](facetta::EngineSettings& s) { s.effect = facetta::Effect::none; }, true,
         [&fullHd](facetta::FilterEngine& e) { e.setBackground(fullHd); }},
        {"1080p video background",
         [](facetta::EngineSettings& s) { s.effect = facetta::Effect::none; },
         true,
         {},
         false,
         [&frames](facetta::FilterEngine& e, std::size_t i) {
             const auto& picture = *frames[(i + frames.size() / 2) % frames.size()];
             e.setBackground(facetta::image::Img::wrap(const_cast<std::uint8_t*>(picture.data()),
                                                       picture.bytesPerRow(), picture.width(), picture.height()));
         }},
        // The animated torsos: the "body" column is the torso stage; the hoodie's arms point all along.
        torsoRow("torso hoodie (sheets), pointing arms", "hoodie", true),
        torsoRow("torso suit (video clips)", "suit", false),
        {"4K: googly eyes, background blur",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::googly;
             s.blurBackground = true;
         },
         true,
         {},
         true},
        // Nobody in view: the face search runs in full on every pass ("track" in the line below it).
        {"empty room: googly eyes + background blur",
         [](facetta::EngineSettings& s) {
             s.effect = facetta::Effect::googly;
             s.blurBackground = true;
         },
         true,
         {},
         false,
         {},
         Row::Peer::none,
         true},
        {kNaivePeerRow, [](facetta::EngineSettings&) {}, true, {}, false, {}, Row::Peer::naive},
        {kTunedPeerRow, [](facetta::EngineSettings&) {}, true, {}, false, {}, Row::Peer::tuned},
    };

    std::printf("engine render of one 1920x1080 frame, %zu frames of %s, %d threads\n", frames.size(), clip.c_str(),
                cv::getNumThreads());
    auto output = platform::PixelBuffer::create(1920, 1080);
    auto outputUhd = platform::PixelBuffer::create(3840, 2160);
    std::map<std::string, std::vector<double>> medians, p95s, cpus, masks, maskMs;
    // Peer CPU (and wall) over ours, from each adjacent pair: [our row][peer row].
    std::map<std::string, std::map<std::string, std::vector<double>>> pairCpuRatios, pairWallRatios;
    // The tuned peer's CPU over ours made at one mask a frame, from each adjacent pair.
    std::map<std::string, std::vector<double>> pairOneMaskRatios;
    const int cores = coresAllowed();  // before the thread pools start
    const double loadBefore = loadAverage();
    // One row's run, its figures printed and kept. False when a peer cannot run.
    const auto runRow = [&](const Row& row) -> bool {
        std::unique_ptr<bench::BlurPeer> peer;
        if (row.peer != Row::Peer::none) {
            try {
                peer = std::make_unique<bench::BlurPeer>(row.peer == Row::Peer::tuned);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "engine_bench: %s\n", e.what());
                return false;
            }
        }
        const auto made = peer ? nullptr : facetta::makeStandardEngine(QUILLORA_ART_DIR);
        facetta::EngineSettings settings;
        if (made) {
            if (row.live)
                likeTheApp(*made, settings);
            row.setup(settings);
            made->setSettings(settings);
            if (row.prepare)
                row.prepare(*made);
        }
        std::vector<double> ms, track;
        std::uint64_t hash = 1469598103934665603ull;  // FNV-1a over the output pictures
        std::vector<double> st[7];
        auto due = std::chrono::steady_clock::now();
        double cpuFrom = 0, scalingMs = 0;
        long masksFrom = 0;
        std::map<long, ThreadTime> threadsFrom;
        UhdFrames uhd;
        platform::PixelBuffer& out = row.uhd ? *outputUhd : *output;
        for (std::size_t i = 0; i < frames.size() + 10; ++i) {
            if (i == 10) {
                cpuFrom = processCpuMs();
                threadsFrom = threadTimes();
                masksFrom = facetta::Segmentation::shared().masksMade();
                scalingMs = 0;
            }
            const auto& source = row.emptyRoom ? emptyRoom : frames;
            const platform::PixelBufferRef& frame = row.uhd ? uhd.scaled(*source[i % source.size()], scalingMs)
                                                            : source[i % source.size()];
            if (row.live) {
                // Frames arrive at 30 a second, as from the camera; the jobs run between them.
                due += std::chrono::microseconds(33333);
                std::this_thread::sleep_until(due);
            }
            const auto t0 = std::chrono::steady_clock::now();
            if (peer) {
                try {
                    peer->render(*frame, out);
                } catch (const std::exception& e) {
                    std::fprintf(stderr, "engine_bench: %s\n", e.what());
                    return false;
                }
            } else if (row.eachFrame) {
                row.eachFrame(*made, i);
            }
            const std::optional<facetta::FrameTiming> timing = peer ? std::optional<facetta::FrameTiming>(
                                                                          facetta::FrameTiming{})
                                                                    : made->render(frame, out);
            const double elapsed =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
            if (checksum && timing)
                for (int y = 0; y < out.height(); ++y) {
                    const std::uint8_t* p = out.row(y);
                    for (int x = 0; x < 4 * out.width(); ++x)
                        hash = (hash ^ p[x]) * 1099511628211ull;
                }
            if (i >= 10 && timing) {
                ms.push_back(elapsed);
                track.push_back(timing->trackMs);
                if (made) {
                    const auto& t = made->stageTimes();
                    const double parts[7] = {t.track, t.eyes, t.looks, t.room, t.body, t.art, t.compose};
                    for (int k = 0; k < 7; ++k)
                        st[k].push_back(parts[k]);
                }
            }
        }
        // The checksum's own hashing is not the engine's: leave it out of the figure.
        const double counted = double(std::max<std::size_t>(1, ms.size()));
        const double cpuMs = checksum ? 0 : (processCpuMs() - cpuFrom - scalingMs) / counted;
        const auto shares = checksum ? std::map<std::string, double>()
                                     : threadShares(threadsFrom, counted, scalingMs);
        // The peers make a mask for every frame they render.
        const double masksPerFrame = peer ? 1.0
                                          : double(facetta::Segmentation::shared().masksMade() - masksFrom) /
                                                counted;
        if (made)
            made->drainJobs();
        std::printf("%-38s %10.1f %10.1f %10.1f %10.1f   ", row.name, percentile(ms, 0.5), percentile(ms, 0.95),
                    cpuMs, percentile(track, 0.5));
        const char* names[7] = {"step", "eyes", "looks", "room", "body", "art", "compose"};
        for (int k = 0; k < 7 && made; ++k)
            std::printf(" %s %.1f", names[k], percentile(st[k], 0.5));
        if (masksPerFrame > 0)
            std::printf(" | masks a frame %.2f", masksPerFrame);
        if (checksum)
            std::printf(" | pixels %016llx", static_cast<unsigned long long>(hash));
        std::printf("\n");
        if (!shares.empty()) {
            std::printf("%-38s CPU ms by thread:", "");
            for (const char* group : kThreadGroups)
                std::printf("%s %s %.1f", group == kThreadGroups[0] ? "" : ",", group, shares.at(group));
            std::printf("\n");
        }
        std::fflush(stdout);
        medians[row.name].push_back(percentile(ms, 0.5));
        cpus[row.name].push_back(cpuMs);
        p95s[row.name].push_back(percentile(ms, 0.95));
        masks[row.name].push_back(masksPerFrame);
        if (!shares.empty())
            maskMs[row.name].push_back(shares.at("mask"));
        return true;
    };
    // The peers run right beside the blur rows they are weighed against, in turn before and after
    // them, so that a change of load falls on both sides of each ratio.
    const auto peerRow = [&rows](Row::Peer which) -> const Row& {
        return *std::find_if(rows.begin(), rows.end(), [which](const Row& r) { return r.peer == which; });
    };
    const auto paired = [](const Row& row) {
        return std::string(row.name) == kBlurRow || std::string(row.name) == kGooglyBlurRow;
    };
    const bool peersChosen = chosen(kNaivePeerRow) || chosen(kTunedPeerRow);
    for (int rep = 0; rep < repetitions; ++rep) {
        std::printf("%-38s %10s %10s %10s %10s    %s\n", "setting", "median ms", "p95 ms", "CPU ms", "track ms",
                    "median ms per stage group");
        int turn = 0;
        for (const Row& row : rows) {
            const bool withPeers = paired(row) && chosen(row.name) && peersChosen;
            if (row.peer != Row::Peer::none) {
                // Run on their own only when no blur row of ours is chosen to pair them with.
                if (!chosen(row.name) || std::any_of(rows.begin(), rows.end(), [&](const Row& r) {
                        return paired(r) && chosen(r.name);
                    }))
                    continue;
                if (!runRow(row))
                    return 1;
                continue;
            }
            if (!chosen(row.name))
                continue;
            if (!withPeers) {
                if (!runRow(row))
                    return 1;
                continue;
            }
            // Ours first on every other pairing, the peers first on the rest.
            const bool oursFirst = (turn++ + rep) % 2 == 0;
            const Row* order[3] = {&row, &peerRow(Row::Peer::naive), &peerRow(Row::Peer::tuned)};
            if (!oursFirst)
                std::rotate(order, order + 1, order + 3);
            for (const Row* r : order)
                if (chosen(r->name) || r == &row)
                    if (!runRow(*r))
                        return 1;
            const double ourCpu = cpus[row.name].back(), ourWall = medians[row.name].back();
            std::printf("%-38s this pair (%s first, load %.1f):", "", oursFirst ? "ours" : "peers", loadAverage());
            for (const Row::Peer which : {Row::Peer::naive, Row::Peer::tuned}) {
                const Row& peer = peerRow(which);
                if (!chosen(peer.name) || cpus[peer.name].empty())
                    continue;
                const double pc = cpus[peer.name].back(), pw = medians[peer.name].back();
                pairCpuRatios[row.name][peer.name].push_back(ourCpu > 0 ? pc / ourCpu : 0);
                pairWallRatios[row.name][peer.name].push_back(ourWall > 0 ? pw / ourWall : 0);
                std::printf(" %s CPU %.2fx, wall %.2fx;", which == Row::Peer::naive ? "naive" : "tuned",
                            pairCpuRatios[row.name][peer.name].back(), pairWallRatios[row.name][peer.name].back());
            }
            // Like with like: our CPU with the masks a still or busy frame skipped made all the same,
            // each at the mask job's own cost per mask.
            const Row& tunedRow = peerRow(Row::Peer::tuned);
            if (chosen(tunedRow.name) && !cpus[tunedRow.name].empty() && !maskMs[row.name].empty()) {
                const double m = masks[row.name].back(), perFrame = maskMs[row.name].back();
                const double atOne = m > 0 ? ourCpu + (1 - m) * perFrame / m : ourCpu;
                pairOneMaskRatios[row.name].push_back(atOne > 0 ? cpus[tunedRow.name].back() / atOne : 0);
                std::printf(" at one mask a frame (ours %.2f) tuned %.2fx", m, pairOneMaskRatios[row.name].back());
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    const double loadAfter = loadAverage();
    if (chosen("face search with nobody in view"))
        reportEmptyRoomSearch(emptyRoom, frames, int(frames.size()));
    if (only.empty() || std::any_of(only.begin(), only.end(),
                                    [](const std::string& o) { return o.find("slide") != std::string::npos; })) {
        // The slide's own drawing, apart from the person cut-out the room stage also runs: the picture
        // put into a 1920x1080 room through the slide view, as each frame does.
        const cv::Rect E(0, 0, 1920, 1080);
        const auto drawSlide = [&](double zoom, QPointF centre) {
            facetta::BackgroundStage stage;
            facetta::image::Img room;
            std::vector<double> ms;
            for (int i = 0; i < 110; ++i) {
                const auto t0 = std::chrono::steady_clock::now();
                const auto T = facetta::image::affineThen(
                    facetta::aspectFillTransform(cv::Rect2d(slidePicture->extent), cv::Rect2d(E)),
                    stage.slideTransform(cv::Rect2d(E), zoom, centre));
                facetta::image::affineTransform(*slidePicture, room, T, &E);
                if (i >= 10)
                    ms.push_back(
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
            }
            return percentile(ms, 0.5);
        };
        const double whole = drawSlide(1, {0.5, 0.5}), zoomed = drawSlide(2, {0.6, 0.4});
        std::printf("\nslide drawing alone, 1920x1080: whole %.2f ms, zoomed x2 %.2f ms (%.2f of the whole; "
                    "%.2f of the 3 ms goal)\n",
                    whole, zoomed, zoomed / whole, zoomed / 3.0);
        reportFullHdSlideDrawing(*fullHd);
    }
    {
        const auto clips = facetta::torso::ClipVideo::stats();
        std::printf("\nclip video frames asked for %llu, late %llu, missed %llu\n",
                    static_cast<unsigned long long>(clips.requests), static_cast<unsigned long long>(clips.late),
                    static_cast<unsigned long long>(clips.missed));
    }
    if (!pairCpuRatios.empty()) {
        // Each ratio is the median over this run's adjacent pairs (ours and the peer one after the
        // other on the same frames); above 1 is the engine's lead.
        std::printf("\nthe engine beside the OpenCV peers, this run, on %s (%d cores, load average %.1f -> %.1f), "
                    "medians over adjacent pairs:\n",
                    processorName().c_str(), cores, loadBefore, loadAfter);
        for (const char* ours : {kBlurRow, kGooglyBlurRow}) {
            if (pairCpuRatios.count(ours) == 0)
                continue;
            for (const char* peerName : {kNaivePeerRow, kTunedPeerRow}) {
                const auto& c = pairCpuRatios[ours][peerName];
                if (c.empty())
                    continue;
                std::printf("  %-30s / %-24s CPU %5.2fx, wall %5.2fx (%zu pair%s)\n", ours, peerName,
                            percentile(c, 0.5), percentile(pairWallRatios[ours][peerName], 0.5), c.size(),
                            c.size() == 1 ? "" : "s");
            }
            const auto& one = pairOneMaskRatios[ours];
            if (!one.empty())
                std::printf("  %-30s at one mask a frame (masks a frame ours %.2f, the peers' 1.00): the tuned peer's "
                            "CPU over ours %.2fx\n",
                            ours, percentile(masks[ours], 0.5), percentile(one, 0.5));
        }
        std::printf("  goals: background blur at one mask a frame >= 2x the tuned peer; googly eyes + background "
                    "blur <= 0.5x the tuned peer's CPU (>= 2x above)\n");
    }
    if (repetitions > 1) {
        std::printf("\nover %d repetitions: median of the medians / of the p95s / of the CPU ms (min-max of the "
                    "medians)\n",
                    repetitions);
        for (const Row& row : rows) {
            const auto& m = medians[row.name];
            if (m.empty())
                continue;
            std::printf("%-38s %10.1f %10.1f %10.1f   (%.1f-%.1f)\n", row.name, percentile(m, 0.5),
                        percentile(p95s[row.name], 0.5), percentile(cpus[row.name], 0.5),
                        *std::min_element(m.begin(), m.end()), *std::max_element(m.begin(), m.end()));
        }
    }
    return 0;
}
