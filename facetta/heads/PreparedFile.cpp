/*
 * Writes a prepared HeadModel to a single file and rebuilds it from there without repeating the
 * preparation. The body starts with a length and the JSON facts, goes on with twelve counted
 * arrays, and ends with the raw pixels of the picture levels, whose sizes stand in the facts.
 * savePrepared builds that body and packPrepared compresses it behind the magic and version;
 * loadPrepared reads the bytes back and preparedFromBytes unpacks, checks and copies them into a
 * model. Writer and reader must keep the same order of arrays. A change of layout needs a new
 * preparedVersion, since the version is what turns older files away.
 */
#include "facetta/heads/PreparedFile.h"

#include "platform/AtomicFile.h"

#include <nlohmann/json.hpp>

#include <lz4frame.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

namespace facetta {

static_assert(std::endian::native == std::endian::little, "prepared files are read and written as held");
// Arrays are copied as raw memory, so these sizes are part of the file format: a point takes 16
// bytes, not the 12 of its three coordinates.
static_assert(sizeof(vec3) == 16 && sizeof(vec2) == 8);

namespace {

constexpr char kMagic[4] = {'Q', 'L', 'H', 'M'};
constexpr int kMaxSide = 8192;
// LZ4 turns one compressed byte into at most about 255 (a match's length grows by 255 per byte).
constexpr std::uint64_t kLz4MostExpansion = 256;

template <class T>
void putArray(std::string& body, const std::vector<T>& v)
{
    // The count is of elements, not bytes, and is always eight bytes wide. An empty array is still
    // written as a zero count, because the reader expects every array in its place.
    const std::int64_t n = std::int64_t(v.size());
    body.append(reinterpret_cast<const char*>(&n), 8);
    if (!v.empty())
        body.append(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(T));
}

bool finite(float v)
{
    return std::isfinite(v);
}

// Reads counted items off the body, refusing counts that are negative or run past its end.
struct BodyReader {
    std::string_view body;
    // Never runs past the end of body: count and array move it only after checking the bytes left,
    // which keeps the subtraction body.size() - at from wrapping.
    std::size_t at = 0;

    // Reads a count and checks that its elements fit, but moves only past the count itself; the
    // caller steps over the elements.
    std::optional<std::size_t> count(std::size_t elementSize)
    {
        if (body.size() - at < 8)
            return std::nullopt;
        std::int64_t n;
        std::memcpy(&n, body.data() + at, 8);
        at += 8;
        // Comparing with the body size first keeps the multiplication below from overflowing.
        // After it, a count of 3 points needs 48 bytes and is refused when only 40 are left.
        if (n < 0 || std::uint64_t(n) >= body.size())
            return std::nullopt;
        const std::size_t bytes = std::size_t(n) * elementSize;
        if (bytes > body.size() - at)
            return std::nullopt;
        return std::size_t(n);
    }
    template <class T>
    bool array(std::vector<T>& out)
    {
        const auto n = count(sizeof(T));
        if (!n)
            return false;
        out.resize(*n);
        if (*n)
            std::memcpy(out.data(), body.data() + at, *n * sizeof(T));
        at += *n * sizeof(T);
        return true;
    }
};

struct PicFacts {
    // A negative number passes the upper-bound check in preparedFromBytes, so -1 means that no
    // other picture is named.
    std::int32_t nrm = -1, mr = -1;
    float metal = 1, rough = 1, bump = 1;
    // Width and height of each level, in the order in which their pixels follow at the end of the
    // body.
    std::vector<std::pair<std::int64_t, std::int64_t>> sizes;
};

struct Facts {
    bool isHead = false, tidy = true, hard = false, ownTeeth = false;
    std::string foundBy, rigFound;
    std::int64_t fileTriangles = 0;
    vec3 pivot;
    std::vector<std::int64_t> lipPts;
    std::optional<ModelFit> suggested;
    std::vector<PicFacts> pictures;
};

bool asFloat(const nlohmann::json& j, float& out)
{
    if (!j.is_number())
        return false;
    out = j.get<float>();
    return true;
}

bool asInt32(const nlohmann::json& j, std::int32_t& out)
{
    if (!j.is_number_integer())
        return false;
    // The parser holds non-negative integers as unsigned, so they are compared as unsigned first.
    // Read straight into 32 bits, 4294967295 would turn into -1; here it is refused. A number
    // written as 1.0 counts as a float and is refused as well.
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<std::int32_t>::max()))
            return false;
        out = std::int32_t(v);
        return true;
    }
    const auto v = j.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return false;
    out = std::int32_t(v);
    return true;
}

bool asInt64(const nlohmann::json& j, std::int64_t& out)
{
    if (!j.is_number_integer())
        return false;
    // Only values above the signed maximum are turned away; a negative number is not held as
    // unsigned and passes on to the read below.
    if (j.is_number_unsigned() && j.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return false;
    out = j.get<std::int64_t>();
    return true;
}

// Strict by design of its checks: a missing key or a wrong type anywhere gives none, with
// "suggested" as the one key that may be absent. Whether the numbers fit the geometry is judged
// later in preparedFromBytes.
std::optional<Facts> decodeFacts(std::string_view text)
{
    // With exceptions switched off, broken text comes back as a discarded value instead of a
    // throw.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object())
        return std::nullopt;
    // The pointer leads into j, so it is good only while this function runs; everything kept is
    // copied into f.
    auto key = [&](const char* k) -> const nlohmann::json* {
        auto it = j.find(k);
        return it == j.end() ? nullptr : &*it;
    };
    Facts f;
    auto boolean = [&](const char* k, bool& out) {
        const auto* v = key(k);
        if (!v || !v->is_boolean())
            return false;
        out = v->get<bool>();
        return true;
    };
    auto text_ = [&](const char* k, std::string& out) {
        const auto* v = key(k);
        if (!v || !v->is_string())
            return false;
        out = v->get<std::string>();
        return true;
    };
    if (!boolean("isHead", f.isHead) || !boolean("tidy", f.tidy) || !boolean("hard", f.hard) ||
        !boolean("ownTeeth", f.ownTeeth) || !text_("foundBy", f.foundBy) || !text_("rigFound", f.rigFound))
        return std::nullopt;
    const auto* ft = key("fileTriangles");
    if (!ft || !asInt64(*ft, f.fileTriangles))
        return std::nullopt;
    const auto* pv = key("pivot");
    if (!pv || !pv->is_array() || pv->size() != 3 || !asFloat((*pv)[0], f.pivot.x) || !asFloat((*pv)[1], f.pivot.y) ||
        !asFloat((*pv)[2], f.pivot.z))
        return std::nullopt;
    const auto* lips = key("lipPts");
    if (!lips || !lips->is_array())
        return std::nullopt;
    for (const auto& v : *lips) {
        std::int64_t i;
        if (!asInt64(v, i))
            return std::nullopt;
        f.lipPts.push_back(i);
    }
    // The writer leaves this key out when the model has no suggested fit. Present but not an
    // object, it fails the whole file.
    if (const auto* s = key("suggested")) {
        f.suggested = heads::modelFitFromJson(*s);
        if (!f.suggested)
            return std::nullopt;
    }
    const auto* pics = key("pictures");
    if (!pics || !pics->is_array())
        return std::nullopt;
    for (const auto& p : *pics) {
        if (!p.is_object())
            return std::nullopt;
        PicFacts pf;
        auto at = [&](const char* k) -> const nlohmann::json* {
            auto it = p.find(k);
            return it == p.end() ? nullptr : &*it;
        };
        const auto *nrm = at("nrm"), *mr = at("mr"), *metal = at("metal"), *rough = at("rough"), *bump = at("bump"),
                   *sizes = at("sizes");
        if (!nrm || !mr || !metal || !rough || !bump || !sizes || !asInt32(*nrm, pf.nrm) || !asInt32(*mr, pf.mr) ||
            !asFloat(*metal, pf.metal) || !asFloat(*rough, pf.rough) || !asFloat(*bump, pf.bump) ||
            !sizes->is_array())
            return std::nullopt;
        for (const auto& s : *sizes) {
            std::int64_t w, h;
            if (!s.is_array() || s.size() != 2 || !asInt64(s[0], w) || !asInt64(s[1], h))
                return std::nullopt;
            pf.sizes.emplace_back(w, h);
        }
        f.pictures.push_back(std::move(pf));
    }
    return f;
}

}  // namespace

namespace heads {

nlohmann::json modelFitJson(const ModelFit& f)
{
    return {{"scale", f.scale}, {"dx", f.dx},         {"dy", f.dy},     {"dz", f.dz},
            {"turn", f.turn},   {"tip", f.tip},       {"tilt", f.tilt}, {"bright", f.bright},
            {"warm", f.warm},   {"colour", f.colour}, {"tan", f.tan},   {"mouth", f.mouth}};
}

std::optional<ModelFit> modelFitFromJson(const nlohmann::json& j)
{
    if (!j.is_object())
        return std::nullopt;
    ModelFit f;
    // Leaves the field at its default when the key is missing or is not a number, so one bad field
    // does not cost the others.
    auto num = [&](const char* k, double& out) {
        auto it = j.find(k);
        if (it != j.end() && it->is_number())
            out = it->get<double>();
    };
    num("scale", f.scale), num("dx", f.dx), num("dy", f.dy), num("dz", f.dz), num("turn", f.turn);
    num("tip", f.tip), num("tilt", f.tilt), num("bright", f.bright), num("warm", f.warm);
    num("colour", f.colour), num("tan", f.tan);
    if (auto it = j.find("mouth"); it != j.end()) {
        std::int32_t m;
        // An integer beyond 32 bits, or a fraction, leaves mouth at its default.
        if (asInt32(*it, m))
            f.mouth = m;
    }
    return f;
}

std::optional<std::string> packPrepared(std::string_view body, std::uint32_t version)
{
    LZ4F_preferences_t prefs{};
    // States the size in the frame header, which unpackPrepared relies on. An empty body would
    // state 0, which the reader refuses.
    prefs.frameInfo.contentSize = body.size();
    // The bound has to be computed with the same preferences as the compression, or the buffer
    // could be too small. The eight bytes in front hold the magic and the version, and the unused
    // tail is cut off once the true length is known.
    const std::size_t bound = LZ4F_compressFrameBound(body.size(), &prefs);
    std::string out(8 + bound, '\0');
    std::memcpy(out.data(), kMagic, 4);
    std::memcpy(out.data() + 4, &version, 4);
    const std::size_t n = LZ4F_compressFrame(out.data() + 8, bound, body.data(), body.size(), &prefs);
    if (LZ4F_isError(n))
        return std::nullopt;
    out.resize(8 + n);
    return out;
}

std::optional<std::string> unpackPrepared(std::span<const std::uint8_t> file, std::size_t cap)
{
    if (file.size() <= 16 || std::memcmp(file.data(), kMagic, 4) != 0)
        return std::nullopt;
    std::uint32_t version;
    std::memcpy(&version, file.data() + 4, 4);
    if (version != HeadModel::preparedVersion)
        return std::nullopt;
    LZ4F_dctx* dctx = nullptr;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&dctx, LZ4F_VERSION)))
        return std::nullopt;
    // Frees the context on every return below, the failing ones included.
    std::unique_ptr<LZ4F_dctx, decltype(&LZ4F_freeDecompressionContext)> own(dctx, LZ4F_freeDecompressionContext);
    const std::uint8_t* in = file.data() + 8;
    std::size_t left = file.size() - 8;
    // The frame's header states the body's size, and the writer always states it. The claim is
    // judged before anything is held: over the cap, or more than the compressed bytes could unpack
    // to, the file is refused at once.
    LZ4F_frameInfo_t info{};
    // Goes in as the bytes at hand and comes back as the length of the header, which is then
    // stepped over.
    std::size_t headerSize = left;
    if (LZ4F_isError(LZ4F_getFrameInfo(dctx, &info, in, &headerSize)))
        return std::nullopt;
    in += headerSize, left -= headerSize;
    const std::uint64_t claim = info.contentSize;
    // With 1000 compressed bytes left, a claim above 256,000 is refused before the body is
    // allocated. Zero is how a frame says that its size is not stated.
    if (claim == 0 || claim > cap || claim > std::uint64_t(left) * kLz4MostExpansion)
        return std::nullopt;
    std::string body(static_cast<std::size_t>(claim), '\0');
    std::size_t made = 0;
    for (;;) {
        // Both sizes go in as the room and input available and come back as the bytes written and
        // read, so they are set afresh each round.
        std::size_t outSize = body.size() - made, inSize = left;
        const std::size_t hint = LZ4F_decompress(dctx, body.data() + made, &outSize, in, &inSize, nullptr);
        if (LZ4F_isError(hint))
            return std::nullopt;
        made += outSize, in += inSize, left -= inSize;
        if (hint == 0)  // the frame is complete: it filled the claim exactly and nothing follows it
            return made == body.size() && left == 0 ? std::optional<std::string>(std::move(body)) : std::nullopt;
        if (outSize == 0 && inSize == 0)
            return std::nullopt;  // the frame stops short, or runs past its claim
    }
}

std::shared_ptr<HeadModel> preparedFromBytes(std::span<const std::uint8_t> file, std::size_t cap)
{
    const auto unpacked = unpackPrepared(file, cap);
    if (!unpacked)
        return nullptr;
    BodyReader rd{*unpacked};
    const auto J = rd.count(1);
    if (!J)
        return nullptr;
    // count has left rd.at on the first byte of the text and has checked that J bytes are there.
    const auto facts = decodeFacts(rd.body.substr(rd.at, *J));
    rd.at += *J;
    if (!facts)
        return nullptr;

    auto m = std::make_shared<HeadModel>();
    // The same order as the putArray calls in savePrepared. The element types come from the
    // model's own fields, so changing one of those types changes the format too.
    if (!rd.array(m->faceLm) || !rd.array(m->tieIdx) || !rd.array(m->tieW) || !rd.array(m->basePos) ||
        !rd.array(m->baseNrm) || !rd.array(m->col) || !rd.array(m->uv) || !rd.array(m->tris) ||
        !rd.array(m->triPic) || !rd.array(m->triBoth) || !rd.array(m->shapeJaw) || !rd.array(m->shapeBlink))
        return nullptr;

    // V points, P pictures and, further down, T triangles are the three counts that the arrays and
    // numbers below are checked against.
    const std::size_t V = m->basePos.size(), P = facts->pictures.size();
    if (V == 0 || m->baseNrm.size() != V || m->col.size() != V || m->uv.size() != V)
        return nullptr;
    if (m->tris.empty() || m->tris.size() % 3 != 0)
        return nullptr;
    const std::size_t T = m->tris.size() / 3;
    if (m->triPic.size() != T || m->triBoth.size() != T)
        return nullptr;
    // The indices are used to address the point arrays later, so one past the end refuses the
    // file. With V = 100 the highest allowed is 99.
    for (auto i : m->tris)
        if (i >= V)
            return nullptr;
    // Only the upper end is checked here; negative values are left to invariantProblem below.
    for (auto p : m->triPic)
        if (p >= 0 && std::size_t(p) >= P)
            return nullptr;
    // Four ties and four weights for each point, or none at all: 1000 points need 4000 of each.
    if (m->tieIdx.size() != m->tieW.size() || (!m->tieIdx.empty() && m->tieIdx.size() != 4 * V))
        return nullptr;
    // Ties name points of the 468-point face, which a tied model must then carry.
    for (auto i : m->tieIdx)
        if (i >= 468)
            return nullptr;
    if (!m->faceLm.empty() && m->faceLm.size() < 468)
        return nullptr;
    for (auto i : facts->lipPts)
        if (i < 0 || std::uint64_t(i) >= V)
            return nullptr;
    std::size_t pixels = 0;
    for (const auto& p : facts->pictures) {
        if (p.sizes.empty() || (p.nrm >= 0 && std::size_t(p.nrm) >= P) || (p.mr >= 0 && std::size_t(p.mr) >= P))
            return nullptr;
        for (const auto& [w, h] : p.sizes) {
            // Checked before the product is formed: the largest level takes 8192 * 8192 * 4 =
            // 268,435,456 bytes, so neither one level nor the running total can overflow.
            if (w < 1 || w > kMaxSide || h < 1 || h > kMaxSide)
                return nullptr;
            pixels += std::size_t(w * h * 4);
        }
    }
    // The pixels must fill the rest of the body exactly, with no byte missing or left over. The
    // first comparison keeps the addition in the second from wrapping, and the copying loop below
    // relies on both.
    if (pixels > rd.body.size() || rd.at + pixels != rd.body.size())
        return nullptr;

    for (const auto& pf : facts->pictures) {
        HeadModel::Picture pic;
        pic.nrm = pf.nrm, pic.mr = pf.mr, pic.metal = pf.metal, pic.rough = pf.rough, pic.bump = pf.bump;
        for (const auto& [w, h] : pf.sizes) {
            HeadModel::PicLevel level;
            level.w = w, level.h = h;
            const std::size_t bytes = std::size_t(w * h * 4);
            level.px.assign(rd.body.begin() + std::ptrdiff_t(rd.at), rd.body.begin() + std::ptrdiff_t(rd.at + bytes));
            rd.at += bytes;
            pic.levels.push_back(std::move(level));
        }
        m->pictures.push_back(std::move(pic));
    }
    // Only the base arrays are in the file, so the model starts out in its base shape.
    m->pos = m->basePos;
    m->nrm = m->baseNrm;
    m->isHead = facts->isHead;
    m->foundBy = facts->foundBy;
    m->tidy = facts->tidy;
    m->fileTriangles = facts->fileTriangles;
    m->hard = facts->hard;
    m->rigFound = facts->rigFound;
    m->ownTeeth = facts->ownTeeth;
    m->pivot = facts->pivot;
    m->lipPts = facts->lipPts;
    m->suggestedFit = facts->suggested;
    m->imported = true;
    // Makes a later call of prepare return at once, and lets savePrepared accept the model again.
    m->finished = true;
    // What the checks above leave open (picture numbers below the two marks, shapes longer than the
    // points) would leave a model that is never drawn: such a file is prepared again instead.
    if (!m->invariantProblem().empty())
        return nullptr;
    return m;
}

}  // namespace heads

std::filesystem::path HeadModel::preparedURL(const std::filesystem::path& modelFile, std::int64_t budget, bool plain)
{
    std::filesystem::path p = modelFile;
    p.replace_extension();
    // The default budget has the plain name: cap.glb gives cap.head for 80000 and cap.150k.head
    // for 150000. The division drops the remainder, so budgets within the same thousand share a
    // name.
    if (!plain && budget != 80000)
        p += "." + std::to_string(budget / 1000) + "k";
    p += ".head";
    return p;
}

void HeadModel::deletePrepared(const std::filesystem::path& modelFile)
{
    for (auto budget : triangleBudgets) {
        // Takes the error and ignores it, so a file that was never written does not stop the loop.
        std::error_code ec;
        std::filesystem::remove(preparedURL(modelFile, budget, false), ec);
    }
}

bool HeadModel::savePrepared(const std::filesystem::path& file) const
{
    // Refuses a model that is not through prepare, and one whose plainPts is not zero.
    if (!imported || !finished || plainPts != 0)
        return false;
    // JSON has no spelling for these; the file would not read back.
    if (!finite(pivot.x) || !finite(pivot.y) || !finite(pivot.z))
        return false;
    nlohmann::json pics = nlohmann::json::array();
    for (const auto& p : pictures) {
        if (!finite(p.metal) || !finite(p.rough) || !finite(p.bump))
            return false;
        nlohmann::json sizes = nlohmann::json::array();
        for (const auto& l : p.levels) {
            // The reader finds each level by its width and height alone, so a level of another
            // length would shift all the pixels after it.
            if (l.px.size() != std::size_t(l.w * l.h * 4))
                return false;
            sizes.push_back({l.w, l.h});
        }
        pics.push_back({{"nrm", p.nrm},
                        {"mr", p.mr},
                        {"metal", p.metal},
                        {"rough", p.rough},
                        {"bump", p.bump},
                        {"sizes", std::move(sizes)}});
    }
    nlohmann::json facts = {{"isHead", isHead},     {"foundBy", foundBy},
                            {"tidy", tidy},         {"fileTriangles", fileTriangles},
                            {"hard", hard},         {"rigFound", rigFound},
                            {"ownTeeth", ownTeeth}, {"pivot", {pivot.x, pivot.y, pivot.z}},
                            {"lipPts", lipPts},     {"pictures", std::move(pics)}};
    if (suggestedFit) {
        const ModelFit& f = *suggestedFit;
        // The eleven real fields only; mouth is an integer and cannot fail this test.
        for (double v : {f.scale, f.dx, f.dy, f.dz, f.turn, f.tip, f.tilt, f.bright, f.warm, f.colour, f.tan})
            if (!std::isfinite(v))
                return false;
        facts["suggested"] = heads::modelFitJson(f);
    }
    std::string text;
    try {
        text = facts.dump();
    } catch (const nlohmann::json::exception&) {
        return false;  // a text that is not UTF-8
    }
    std::string body;
    const std::int64_t J = std::int64_t(text.size());
    body.append(reinterpret_cast<const char*>(&J), 8);
    body += text;
    putArray(body, faceLm), putArray(body, tieIdx), putArray(body, tieW), putArray(body, basePos);
    putArray(body, baseNrm), putArray(body, col), putArray(body, uv), putArray(body, tris);
    putArray(body, triPic), putArray(body, triBoth), putArray(body, shapeJaw), putArray(body, shapeBlink);
    // Pixels carry no count of their own. They go in the order of the "sizes" lists, by picture
    // and then by level, just as the reader takes them.
    for (const auto& p : pictures)
        for (const auto& l : p.levels)
            body.append(reinterpret_cast<const char*>(l.px.data()), l.px.size());
    const auto packed = heads::packPrepared(body);
    if (!packed)
        return false;
    // The file is replaced as a whole, so a reader meets either the former file or the complete
    // new one.
    return platform::writeFileAtomically(file, *packed, nullptr, 0644);
}

std::shared_ptr<HeadModel> HeadModel::loadPrepared(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return nullptr;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    // The smallest size is the one unpackPrepared asks for, and a failed tellg gives -1, which is
    // caught here too. The cap on the unpacked body also limits the file itself, before its bytes
    // are held.
    if (size <= 16 || std::uint64_t(size) > heads::kPreparedBodyCap)
        return nullptr;
    in.seekg(0);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
        return nullptr;
    return heads::preparedFromBytes(bytes);
}

bool HeadModel::isPreparedCurrent(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    char head[8];
    if (!in || !in.read(head, 8))
        return false;
    // Reads eight bytes only, so it says that the file has the current version, not that its body
    // will pass the checks of preparedFromBytes.
    std::uint32_t version;
    std::memcpy(&version, head + 4, 4);
    return std::memcmp(head, kMagic, 4) == 0 && version == preparedVersion;
}

}  // namespace facetta
