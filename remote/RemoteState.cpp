// What phones are sent: the state message, the thumbnails (squared, scaled and JPEG-encoded once per
// source picture), and the sliders and choices that match what is worn.
#include "remote/RemoteControl.h"

#include "facetta/people/GooglyThumbnail.h"

#include <QBuffer>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace remote {

namespace {

using facetta::Effect;
using facetta::ShapeFace;
using Json = RemoteControl::Json;

std::string text(std::string_view v)
{
    return std::string(v);
}

// Covers the effects that are listed by name; animals get their titles from `animalTitle`. A
// pickable effect without a case here would show a blank title on the phone.
const char* effectTitle(Effect e)
{
    switch (e) {
    case Effect::none: return "My face";
    case Effect::turvel: return "Turvel";
    case Effect::googly: return "Googly turvel";
    case Effect::orange: return "Orange";
    case Effect::banana: return "Banana";
    case Effect::broccoli: return "Broccoli";
    case Effect::lostKitten: return "Lost kitten";
    default: return "";
    }
}

// Makes a title from an id: "red_fox" becomes "Red Fox". A letter is a capital at the start or
// after a space, and small elsewhere.
std::string animalTitle(const std::string& id)
{
    QString words = QString::fromStdString(id);
    words.replace('_', ' ');
    QString out;
    bool start = true;
    for (QChar c : words) {
        out += start ? c.toUpper() : c.toLower();
        start = c == ' ';
    }
    return out.toStdString();
}

// The value is rounded so that tiny floating-point differences don't make a new state text for
// `pushState` to send. `min` and `max` aren't only for show: `apply` clamps to them.
Json slider(std::string_view id, std::string_view title, double value, double min, double max, std::string_view lo,
            std::string_view hi)
{
    return {{"id", id},   {"kind", "slider"}, {"title", title}, {"value", RemoteControl::rounded(value)},
            {"min", min}, {"max", max},       {"lo", lo},       {"hi", hi}};
}

// `apply` accepts only ids from this option list, so an option left out here can't be chosen from
// a phone.
Json choice(std::string_view id, std::string_view title, const std::string& value,
            const std::vector<std::pair<std::string, std::string>>& options)
{
    Json list = Json::array();
    for (const auto& [oid, otitle] : options)
        list.push_back({{"id", oid}, {"title", otitle}});
    return {{"id", id}, {"kind", "choice"}, {"title", title}, {"value", value}, {"options", list}};
}

// Which x / y / tilt set the phone sees and writes: the face nudges while a photo face is worn,
// else the shape's (also for a photo-face effect still waiting for its face).
bool faceNudgeSet(const RemoteHost& host)
{
    return host.effect() == Effect::custom && host.selectedFace().has_value();
}

// One value for each table row, in table order. `controlsOf` indexes the result by `Param`, so the
// table must keep the order of the enum.
std::vector<pipeline::ParamValue> valuesOf(const RemoteHost& host)
{
    std::vector<pipeline::ParamValue> values;
    for (const auto& row : pipeline::parameters())
        values.push_back(host.parameter(row.id));
    return values;
}

// Builds the list for what is worn at this moment. `apply` builds it again to check each write, so
// a control that isn't listed can't be changed, and a new control needs its writing side there.
Json controlsOf(const RemoteHost& host)
{
    const RemoteFields f = host.fields();
    const Effect effect = host.effect();
    // Turns stored values into what the phone's user sees. In a mirrored preview a stored x of 0.1
    // shows as -0.1. Tilt has a further minus: a stored 10 shows as -10 unmirrored and as 10
    // mirrored.
    const double m = host.previewMirrored() ? -1 : 1;
    const bool photo = faceNudgeSet(host);
    Json list = Json::array();
    if (effect != Effect::none) {
        list.push_back(slider("size", "Size", f.shape.size, 0.6, 1.6, "Smaller", "Bigger"));
        list.push_back(choice("onMe", "On me", f.mainOff ? "off" : "on", {{"on", "On"}, {"off", "Off"}}));
        if (photo) {
            list.push_back(slider("x", "Left / right", f.photoFace.x * m, -0.25, 0.25, "Left", "Right"));
            list.push_back(slider("y", "Up / down", f.photoFace.y, -0.25, 0.25, "Down", "Up"));
            list.push_back(slider("tilt", "Tilt", -m * f.photoFace.tilt, -25, 25, "↺", "↻"));
        } else {
            list.push_back(slider("x", "Left / right", f.shape.x * m, -0.25, 0.25, "Left", "Right"));
            list.push_back(slider("y", "Up / down", f.shape.y, -0.25, 0.25, "Down", "Up"));
            list.push_back(slider("tilt", "Tilt", -m * f.shape.tilt, -45, 45, "↺", "↻"));
        }
    }
    const bool shaped = effect == Effect::turvel || effect == Effect::orange || effect == Effect::banana ||
                        effect == Effect::broccoli || effect == Effect::lostKitten || effect == Effect::animal;
    // Turvel offers "features" and "whole"; banana adds "googly" between them; lost kitten and the
    // animals offer the same two as turvel, with the first titled "Animal's eyes". The other
    // effects get no such choice.
    if (shaped) {
        const bool animalEyes = effect == Effect::lostKitten || effect == Effect::animal;
        std::vector<std::pair<std::string, std::string>> options{
            {"features", animalEyes ? "Animal's eyes" : "Eyes and mouth"}};
        if (!animalEyes && effect != Effect::turvel)
            options.emplace_back("googly", "Googly eyes");
        options.emplace_back("whole", "Whole face");
        list.push_back(choice("shapeFace", "Face", text(facetta::textValue(f.shapeFace)), options));
    }
    // Needs a selected photo face as well as the effect, as `faceNudgeSet` decides.
    if (photo) {
        list.push_back(
            choice("eyes", "Eyes", f.photoEyes ? "photo" : "mine", {{"photo", "Photo eyes"}, {"mine", "My eyes"}}));
        list.push_back(choice("mouth", "Mouth", f.photoMouth ? "photo" : "mine",
                              {{"photo", "Photo mouth"}, {"mine", "My mouth"}}));
    }
    // The table's parameters that show on the remote, in table order.
    const auto values = valuesOf(host);
    // All values are gathered first because a row's `shown` test is given the whole set and so can
    // depend on other parameters. A row without that test is listed whatever is worn.
    const pipeline::RemoteFacts facts{host.glamourStyleAvailable()};
    for (const auto& row : pipeline::parameters()) {
        // Toggles are left out because they travel in the "toggles" object of `stateMessage`.
        const pipeline::PhoneControl* c = row.remote;
        if (!c || c->kind == pipeline::PhoneControl::toggle || (c->shown && !c->shown(values, facts)))
            continue;
        const pipeline::ParamValue& v = values[static_cast<std::size_t>(row.id)];
        if (c->kind == pipeline::PhoneControl::slider) {
            list.push_back(slider(c->id, c->title, pipeline::asNumber(v), c->min, c->max, c->lo, c->hi));
            continue;
        }
        std::vector<std::pair<std::string, std::string>> options;
        for (const auto& o : c->options)
            options.emplace_back(o.id, o.title);
        // A flag shows as the first option for false and the second for true, so such a row needs
        // at least two options in that order. `apply` reads them back the same way.
        const std::string chosen = std::holds_alternative<bool>(v) ? text(c->options[pipeline::asFlag(v) ? 1 : 0].id)
                                                                   : pipeline::asText(v);
        list.push_back(choice(c->id, c->title, chosen, options));
    }
    return list;
}

}  // namespace

double RemoteControl::rounded(double x)
{
    // To three decimals: 0.12345 becomes 0.123.
    return std::round(x * 1000) / 1000;
}

Json RemoteControl::controls() const
{
    return host_ ? controlsOf(*host_) : Json::array();
}

// Changes one control. The id is looked up in a freshly built list, so a message about a slider
// that vanished with the last effect is ignored. Missing fields and values of the wrong type are
// ignored as well, without a reply.
void RemoteControl::apply(const Json& data)
{
    RemoteHost* host = host_.data();
    if (!host)
        return;
    auto idField = data.find("id");
    if (idField == data.end() || !idField->is_string())
        return;
    const std::string id = idField->get<std::string>();
    const Json list = controlsOf(*host);
    auto control = std::find_if(list.begin(), list.end(), [&](const Json& c) { return c["id"] == id; });
    if (control == list.end())
        return;
    auto value = data.find("value");
    if (value == data.end())
        return;
    if ((*control)["kind"] == "slider") {
        if (!value->is_number())
            return;
        const double raw = value->get<double>();
        // Must come before the clamp, which would let NaN through.
        if (!std::isfinite(raw))
            return;
        // The limits are those of the listed control, so a tilt of 40 becomes 25 on a photo face
        // but stays 40 on a shape.
        const double v = std::clamp(raw, (*control)["min"].get<double>(), (*control)["max"].get<double>());
        const double m = host->previewMirrored() ? -1 : 1;
        const bool photo = faceNudgeSet(*host);
        const pipeline::PieceRef face{photo ? pipeline::PieceKind::photoFace : pipeline::PieceKind::shape};
        const RemoteFields fields = host->fields();
        // Starts from the present fit, since `setFit` takes all fields at once and the ones the
        // phone didn't move must keep their values.
        pipeline::Fit fit = photo ? fields.photoFace : fields.shape;
        // The size belongs to the shape even while a photo face is worn, so nudging the photo face
        // passes the shape's size on unchanged.
        fit.size = fields.shape.size;
        // Undoes the signs of `controlsOf`. Mirrored, a slider x of 0.1 is stored as -0.1 and
        // shows as 0.1 again; unmirrored, a tilt of 10 is stored as -10 and shows as 10. The two
        // places must change together. A table parameter returns at once and never reaches
        // `setFit`.
        if (id == "size")
            fit.size = v;
        else if (id == "x")
            fit.x = v * m;
        else if (id == "y")
            fit.y = v;
        else if (id == "tilt")
            fit.tilt = -v * m;
        else if (const auto* row = pipeline::remoteParameter(id))
            return host->setParameter(row->id, v);
        else
            return;
        host->setFit(face, fit);
        return;
    }
    if (!value->is_string())
        return;
    const std::string option = value->get<std::string>();
    // Only what is offered now passes: "googly" is refused while turvel is worn, though it is a
    // valid shape face.
    const auto& options = (*control)["options"];
    if (std::none_of(options.begin(), options.end(), [&](const Json& o) { return o["id"] == option; }))
        return;
    // The option is already known to be listed, so for the two-way choices anything but the tested
    // id means the other one.
    if (id == "shapeFace") {
        if (auto mode = facetta::fromText<ShapeFace>(option))
            host->setShapeFace(*mode);
    } else if (id == "eyes") {
        host->setPhotoEyes(option == "photo");
    } else if (id == "mouth") {
        host->setPhotoMouth(option == "photo");
    } else if (id == "onMe") {
        host->setMainOn(option == "on");
    } else if (const auto* row = pipeline::remoteParameter(id)) {
        // A yes/no's options are its no and yes; a text's are its values.
        if (std::holds_alternative<bool>(row->fallback))
            host->setParameter(row->id, option == row->remote->options[1].id);
        else
            host->setParameter(row->id, option);
    }
}

// The full picture of the host for a phone, without the thumbnails. With no host it holds only its
// type.
Json RemoteControl::stateMessage() const
{
    RemoteHost* host = host_.data();
    if (!host)
        return {{"t", "state"}};
    const Effect effect = host->effect();
    std::string effectText = text(facetta::textValue(effect));
    // Matches the ids in the filter list below, such as "animal:red_fox", so the phone can mark
    // the worn one. With no animal selected it is just "animal:".
    if (effect == Effect::animal)
        effectText = "animal:" + host->selectedAnimal().value_or("");
    // Null unless a photo face is worn: a face still selected under another effect isn't reported.
    Json face = nullptr;
    if (effect == Effect::custom && host->selectedFace())
        face = *host->selectedFace();
    Json scene = nullptr;
    if (auto s = host->activeScene())
        scene = *s;
    Json filters = Json::array();
    for (Effect e : facetta::pickableEffects())
        filters.push_back({{"id", text(facetta::textValue(e))}, {"title", effectTitle(e)}});
    for (const auto& a : host->animalNames())
        filters.push_back({{"id", "animal:" + a}, {"title", animalTitle(a)}});
    // "builtin.none" is kept out of the list, and `thumbnails` skips it too; the "scene" field
    // above can still name it.
    Json scenes = Json::array();
    for (const auto& s : host->scenes())
        if (s.id != "builtin.none")
            scenes.push_back({{"id", s.id}, {"name", s.name}});
    Json faces = Json::array();
    for (const auto& f : host->faces())
        faces.push_back({{"id", f.id}});
    Json toggles = Json::object();
    for (const auto& row : pipeline::parameters())
        if (row.remote && row.remote->kind == pipeline::PhoneControl::toggle)
            toggles[text(row.remote->id)] = pipeline::asFlag(host->parameter(row.id));
    return {{"t", "state"},     {"computer", computer_}, {"effect", effectText}, {"face", face},
            {"scene", scene},   {"toggles", toggles},    {"filters", filters},   {"controls", controlsOf(*host)},
            {"scenes", scenes}, {"faces", faces}};
}

// ---------------------------------------------------------------------------- pictures

QRectF RemoteControl::squareRect(QSizeF source)
{
    // Fits the source into 192 by 192, keeping its proportions and enlarging small ones, and
    // centres it in 240 by 240, raised by 9.6. A 400 by 200 source scales by 0.48 to 192 by 96 at
    // x 24, y 81.6. The floor of 1.0 avoids dividing by zero for an empty source.
    const double w = source.width(), h = source.height();
    const double s = std::min(192 / std::max(1.0, w), 192 / std::max(1.0, h));
    return {(240 - w * s) / 2, (240 - h * s) / 2 + 9.6, w * s, h * s};
}

QImage RemoteControl::square(const QImage& source)
{
    QImage out(240, 240, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // For that 400 by 200 source the top edge is 240 - 81.6 - 96 = 62.4, so the picture sits a
    // little above the middle.
    const QRectF up = squareRect(source.size());
    // y grows upward in the rectangle; Qt draws from the top.
    const QRectF target(up.x(), 240 - up.y() - up.height(), up.width(), up.height());
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, source);
    return out;
}

// Encodes a picture as base64 JPEG with its longer side at most 240; smaller ones aren't enlarged.
// None for a null picture, which would otherwise divide by zero, or when encoding fails.
std::optional<std::string> RemoteControl::jpegText(const QImage& picture)
{
    if (picture.isNull())
        return std::nullopt;
    const int w = picture.width(), h = picture.height();
    const double s = std::min(240.0 / std::max(w, h), 1.0);
    // Keeps a very thin picture at least one pixel wide: 1000 by 2 scales to 240 by 0.48, which
    // would be cut to 0.
    const int tw = std::max(1, int(w * s)), th = std::max(1, int(h * s));
    QImage canvas(tw, th, QImage::Format_RGB32);
    // JPEG has no transparency, so clear areas show this dark grey.
    canvas.fill(QColor::fromRgbF(0.13f, 0.13f, 0.13f));
    {
        // The block ends the painter before the canvas is saved.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(0, 0, tw, th), picture);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!canvas.save(&buffer, "JPEG", 70) || bytes.isEmpty())
        return std::nullopt;
    return bytes.toBase64().toStdString();
}

QImage RemoteControl::drawGooglyEyes(const QImage& source)
{
    QImage out(source.size(), QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawImage(QRectF(0, 0, source.width(), source.height()), source);
    facetta::drawGooglyThumbnail(p, source.size());
    return out;
}

// Encodes only when the picture's `cacheKey` differs from the one stored, as Qt gives a changed
// image a new key. A failed encoding isn't stored, so it is tried again next time.
std::optional<std::string> RemoteControl::thumbFor(const std::string& key, const QImage& picture)
{
    if (auto it = thumbCache_.find(key); it != thumbCache_.end() && it->second.source == picture.cacheKey())
        return it->second.text;
    auto text = jpegText(picture);
    if (text)
        thumbCache_[key] = {picture.cacheKey(), *text};
    return text;
}

// Returning the stored image matters beyond saving the drawing: it keeps its `cacheKey`, so
// `thumbFor` finds its JPEG. A newly drawn square would have a new key and be encoded on every
// call.
QImage RemoteControl::squareFor(const std::string& key, const QImage& picture)
{
    if (auto it = squares_.find(key); it != squares_.end() && it->second.source == picture.cacheKey())
        return it->second.square;
    QImage sq = square(picture);
    squares_[key] = {picture.cacheKey(), sq};
    return sq;
}

// Gives kind, then id, then base64 JPEG, with ids as in `stateMessage`. Pictures that are missing
// or can't be encoded are left out. Without a host the result is empty and the caches stay as they
// are.
std::map<std::string, std::map<std::string, std::string>> RemoteControl::thumbnails()
{
    std::map<std::string, std::map<std::string, std::string>> out;
    RemoteHost* host = host_.data();
    if (!host)
        return out;
    auto& scenes = out["scene"];
    const auto sceneThumbs = host->sceneThumbs();
    for (const auto& s : host->scenes()) {
        auto it = sceneThumbs.find(s.id);
        if (s.id == "builtin.none" || it == sceneThumbs.end())
            continue;
        if (auto t = thumbFor("scene-" + s.id, it->second))
            scenes[s.id] = *t;
    }
    auto& faces = out["face"];
    for (const auto& f : host->faces())
        if (auto t = thumbFor("face-" + f.id, f.thumb))
            faces[f.id] = *t;
    auto& filters = out["filter"];
    const auto effectThumbs = host->effectThumbs();
    for (Effect e : facetta::pickableEffects()) {
        auto it = effectThumbs.find(e);
        if (e == Effect::none || it == effectThumbs.end() || it->second.isNull())
            continue;
        QImage picture = it->second;
        // Later changes of the host's picture don't show here. Keeping the one image also keeps
        // its key, so the caches below stay valid.
        if (e == Effect::googly) {
            // Made once for the run from the first picture handed over.
            if (!googly_)
                googly_ = drawGooglyEyes(picture);
            picture = *googly_;
        }
        const std::string raw = text(facetta::textValue(e));
        if (auto t = thumbFor("filter/" + raw, squareFor("f-" + raw, picture)))
            filters[raw] = *t;
    }
    const auto animalThumbs = host->animalThumbs();
    for (const auto& a : host->animalNames()) {
        auto it = animalThumbs.find(a);
        if (it == animalThumbs.end() || it->second.isNull())
            continue;
        if (auto t = thumbFor("filter/animal:" + a, squareFor("a-" + a, it->second)))
            filters["animal:" + a] = *t;
    }
    // Has to come after all the kinds are gathered: whatever isn't in `out` loses its cache entry.
    dropStaleCaches(out);
    return out;
}

// Rebuilds the keys used elsewhere and erases the rest, so deleted faces don't pile up. For
// "animal:red_fox" they are "filter/animal:red_fox" for the JPEG, "a-red_fox" for the square and
// "filteranimal:red_fox" for the last sent text. A key form changed in `thumbnails` or `pushState`
// but not here would be erased, then encoded or sent again each time.
void RemoteControl::dropStaleCaches(const std::map<std::string, std::map<std::string, std::string>>& thumbs)
{
    std::set<std::string> jpegKeys, squareKeys, sentKeys;
    for (const auto& [kind, items] : thumbs)
        for (const auto& [id, t] : items) {
            sentKeys.insert(kind + id);
            if (kind == "scene")
                jpegKeys.insert("scene-" + id);
            else if (kind == "face")
                jpegKeys.insert("face-" + id);
            else {
                jpegKeys.insert("filter/" + id);
                squareKeys.insert(id.starts_with("animal:") ? "a-" + id.substr(7) : "f-" + id);
            }
        }
    std::erase_if(thumbCache_, [&](const auto& e) { return !jpegKeys.count(e.first); });
    std::erase_if(squares_, [&](const auto& e) { return !squareKeys.count(e.first); });
    std::erase_if(lastThumbs_, [&](const auto& e) { return !sentKeys.count(e.first); });
}

// Gives one phone everything, changed or not, with one message for each kind of picture. It
// doesn't record what it sent, so `pushState` still compares with what went to all phones.
void RemoteControl::sendGreeting(const std::string& to)
{
    send(stateMessage(), to);
    for (const auto& [kind, items] : thumbnails()) {
        if (items.empty())
            continue;
        send({{"t", "thumbs"}, {"kind", kind}, {"items", items}}, to);
    }
}

// Sends all accepted phones what differs from the last push; calling it when nothing changed sends
// nothing.
void RemoteControl::pushState()
{
    if (!task_ || authed_.empty())
        return;
    std::string state;
    const Json message = stateMessage();
    // A strict dump throws on text that isn't valid UTF-8, such as a badly encoded name. The state
    // is then skipped and `lastState_` kept, while the pictures below still go out.
    try {
        state = message.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const std::exception&) {
        state.clear();
    }
    if (!state.empty() && state != lastState_) {
        lastState_ = state;
        for (const auto& [id, code] : authed_)
            send(message, id);
    }
    for (const auto& [kind, items] : thumbnails()) {
        Json changed = Json::object();
        for (const auto& [id, t] : items) {
            // A new key starts with empty text, which no encoded picture equals, so a picture is
            // sent the first time it appears.
            auto& last = lastThumbs_[kind + id];
            if (last != t) {
                last = t;
                changed[id] = t;
            }
        }
        if (changed.empty())
            continue;
        // Holds only the new and changed pictures of the kind. Removals aren't told here; they
        // show in the lists of the state message.
        const Json frame{{"t", "thumbs"}, {"kind", kind}, {"items", changed}};
        for (const auto& [id, code] : authed_)
            send(frame, id);
    }
}

}  // namespace remote
