// What accepted phones ask for: scenes, faces, filters, the bodyless switch, sliders and choices, and
// adding or removing a photo face.
#include "remote/RemoteControl.h"

#include "platform/Log.h"
#include "platform/PrivateFolder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QUuid>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace remote {

namespace {

void log(const std::string& text)
{
    platform::log(platform::Category::remote, text);
}

// Gives a pointer into `o` itself, so it is valid only while `o` lives unchanged; null when the
// key is missing or `o` isn't an object.
const RemoteControl::Json* field(const RemoteControl::Json& o, const char* key)
{
    auto it = o.find(key);
    return it != o.end() ? &*it : nullptr;
}

// A field of another type counts as missing, so a number or null sent where text belongs never
// makes `get` throw.
std::optional<std::string> textOf(const RemoteControl::Json& o, const char* key)
{
    const auto* f = field(o, key);
    if (!f || !f->is_string())
        return std::nullopt;
    return f->get<std::string>();
}

constexpr int kMaxPictureSide = 8192;

// Strict standard base64: only the alphabet and final padding; no line breaks or spaces.
std::optional<QByteArray> strictBase64(const std::string& text)
{
    // Padded base64 comes in groups of four characters; empty text is refused here too.
    if (text.empty() || text.size() % 4 != 0)
        return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                           c == '/';
        // '=' passes only in the last two places: "QQ==" is fine, "Q===" is not. An order such as
        // "QQ=Q" gets through this loop and is left to the decoder, which aborts on errors.
        const bool pad = c == '=' && i + 2 >= text.size();
        if (!alpha && !pad)
            return std::nullopt;
    }
    // `fromRawData` borrows the characters of `text` without copying them, which holds because
    // `text` outlives the call.
    auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromRawData(text.data(), qsizetype(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return QByteArray(*decoded);
}

// The picture's header is read first; a declared size beyond the limit is never decoded.
bool readablePicture(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    // With the format named and content detection off, the bytes are tried as JPEG only; a picture
    // of another format fails at the size check.
    reader.setDecideFormatFromContent(false);
    const QSize size = reader.size();
    if (!size.isValid() || size.width() < 1 || size.height() < 1 || size.width() > kMaxPictureSide ||
        size.height() > kMaxPictureSide)
        return false;
    // Qt's reader refuses pictures above its allocation limit itself; this keeps it at the default
    // whatever the rest of the program set.
    if (qint64(size.width()) * size.height() * 4 > qint64(256) << 20)
        return false;
    // A full decode, since a good header can precede a broken body. The decoded picture is
    // dropped; only the answer matters.
    QImage picture;
    return reader.read(&picture) && !picture.isNull();
}

}  // namespace

// Counts commands in windows of at least one second. The first command a second or more after the
// window's start opens a new window; refused commands still count but don't lengthen it. Monotonic
// time keeps a change of the system's date from stretching a window.
bool RemoteControl::allowCommand(const std::string& from)
{
    Peer& peer = peers_[from];
    const double now = clock().monotonic();
    if (now - peer.windowStart >= 1.0) {
        peer.windowStart = now;
        peer.commands = 0;
    }
    return ++peer.commands <= commandsPerSecond;
}

void RemoteControl::phoneMessage(const std::string& from, const std::string& kind, const Json& data)
{
    // Comes before the rate count, so an unaccepted sender gets no entry in `peers_` here.
    if (!authed_.count(from))
        return;
    RemoteHost* host = host_.data();
    if (!host)
        return;
    if (!allowCommand(from))
        return;
    log("phone: " + cleanName(kind));

    if (kind == "scene") {
        if (auto id = textOf(data, "id")) {
            // The id is looked up in the host's present list, so a stale one from a phone's old
            // list changes nothing. Faces and animals below follow the same rule.
            const auto scenes = host->scenes();
            if (std::any_of(scenes.begin(), scenes.end(), [&](const RemoteScene& s) { return s.id == *id; }))
                host->applyScene(*id);
        }
    } else if (kind == "face") {
        if (auto id = textOf(data, "id")) {
            const auto faces = host->faces();
            if (std::any_of(faces.begin(), faces.end(), [&](const RemoteFace& f) { return f.id == *id; }))
                host->selectFace(*id);
        }
    } else if (kind == "filter") {
        auto id = textOf(data, "id");
        if (!id)
            return;
        // "animal:" is 7 characters, so "animal:red_fox" selects "red_fox". `stateMessage` builds
        // the ids with this prefix. An unknown animal ends here and is never tried as an effect.
        if (id->starts_with("animal:")) {
            const std::string animal = id->substr(7);
            const auto names = host->animalNames();
            if (std::find(names.begin(), names.end(), animal) != names.end())
                host->selectAnimal(animal);
            return;
        }
        const auto effect = facetta::fromText<facetta::Effect>(*id);
        // Text that names a real effect is still refused when that effect isn't one the pickers
        // offer.
        const auto& pickable = facetta::pickableEffects();
        if (effect && std::find(pickable.begin(), pickable.end(), *effect) != pickable.end())
            host->setEffect(*effect);
    } else if (kind == "toggle") {
        const auto name = textOf(data, "name");
        const auto* on = field(data, "on");
        const auto* row = name ? pipeline::remoteParameter(*name) : nullptr;
        // Only rows of the toggle kind pass, and only a JSON true or false: 1 or "true" is
        // ignored.
        if (row && row->remote->kind == pipeline::PhoneControl::toggle && on && on->is_boolean())
            host->setParameter(row->id, on->get<bool>());
    } else if (kind == "clear") {
        host->allFiltersOff();
    } else if (kind == "set") {
        apply(data);
    } else if (kind == "addFace") {
        // One picture at a time for each phone: a second "addFace" arriving while the first is
        // handled is dropped without a reply.
        Peer& peer = peers_[from];
        if (peer.addingFace)
            return;
        peer.addingFace = true;
        addPicture(data, from);
        // Looked up again instead of using `peer`: `addPicture` runs host and sending code, and
        // the reference would dangle if the entry were erased meanwhile.
        if (auto it = peers_.find(from); it != peers_.end())
            it->second.addingFace = false;
    } else if (kind == "removeFace") {
        if (auto id = textOf(data, "id")) {
            const auto faces = host->faces();
            if (std::any_of(faces.begin(), faces.end(), [&](const RemoteFace& f) { return f.id == *id; })) {
                host->deleteFace(*id);
                log("phone removed a face");
            }
        }
    }
}

// Checks the text, writes the picture to a temporary file, hands that to the host and finds the
// new face by comparing the ids before and after. The phone gets one reply, "added" or "error".
void RemoteControl::addPicture(const Json& data, const std::string& from)
{
    const auto error = [&](const char* message) { send({{"t", "error"}, {"message", message}}, from); };
    const auto text = textOf(data, "jpeg");
    // Base64 of 1,499,999 bytes is 2,000,000 characters: anything longer is refused before decoding.
    if (!text || text->size() > 2'000'000) {
        error("That picture couldn't be read.");
        return;
    }
    const auto bytes = strictBase64(*text);
    // Cheap tests run first and the decode last. The length test must precede the two index reads,
    // which look for the JPEG start bytes FF D8.
    if (!bytes || bytes->isEmpty() || bytes->size() > maxPictureBytes || bytes->size() < 2 ||
        uchar((*bytes)[0]) != 0xFF || uchar((*bytes)[1]) != 0xD8 || !readablePicture(*bytes)) {
        error("That picture couldn't be read.");
        return;
    }

    std::filesystem::path folder = options_.pictureFolder;
    // Without a configured folder, a private one in the temporary directory is used, with the user
    // id in its name so that users don't share it. If that fails, `folder` stays empty and the
    // write below is refused.
    if (folder.empty()) {
        auto made = platform::privateFolder(std::filesystem::path(QDir::tempPath().toStdString()) /
                                            ("quillora-remote-" + std::to_string(::getuid())));
        if (made)
            folder = *made;
    }
    const std::filesystem::path file = folder /
                                       ("remote-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString() +
                                        ".jpg");
    // The empty-folder test must come first in the condition: `file` would then be a relative path
    // and land in the working directory. `NewOnly` refuses an existing file, and only the owner
    // may read or write the new one.
    QFile out(QString::fromStdString(file.string()));
    if (folder.empty() ||
        !out.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        out.write(*bytes) != bytes->size() || !out.flush()) {
        // Closed before removal so that a half-written picture isn't left behind.
        out.close();
        if (!folder.empty())
            out.remove();
        error("Couldn't save the picture.");
        return;
    }
    out.close();

    RemoteHost* host = host_.data();
    std::set<std::string> before;
    if (host) {
        for (const auto& f : host->faces())
            before.insert(f.id);
        host->addFace(file);
    }
    // The host has its own copy by now. The `error_code` form keeps a failed removal from
    // throwing.
    std::error_code ec;
    std::filesystem::remove(file, ec);

    // Fetched again because the host may have gone during `addFace`. The first id absent from
    // `before` is the new face; if there is none, the phone gets the error, whatever `addFace`
    // returned.
    host = host_.data();
    std::optional<std::string> added;
    if (host)
        for (const auto& f : host->faces())
            if (!before.count(f.id)) {
                added = f.id;
                break;
            }
    if (added)
        send({{"t", "added"}, {"id", *added}}, from);
    else
        error("Couldn't add that picture.");
    // Sends the new face list and thumbnail to every accepted phone, not just the one that added
    // it.
    pushState();
}

}  // namespace remote
