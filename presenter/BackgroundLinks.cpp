/*
 * Turns a pasted web address into a service, a video id and perhaps a hash, and turns those back
 * into an HTML page that plays the video. Parsing picks the service by the end of the host name,
 * then looks for the id in the query or the path. The page builder escapes or checks the values
 * again, because the fields of a WebSite are public and need not have come through the parser. Two
 * small helpers name the files kept beside or for a background.
 */
#include "presenter/BackgroundLinks.h"

#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace presenter {

namespace {

constexpr std::string_view youtubeShortHost = "youtu.be";
constexpr std::string_view youtubeHost = "youtube.com";
constexpr std::string_view youtubeNoCookieHost = "youtube-nocookie.com";
constexpr std::string_view vimeoHost = "vimeo.com";

// Empty text fails, so a missing id or hash doesn't count as valid. The cast to unsigned char is
// needed because the <cctype> functions are undefined for negative values, which a byte of UTF-8
// can be in a plain char.
bool allOf(std::string_view text, int (*accept)(int))
{
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [&](char c) { return accept((unsigned char)c) != 0; });
}

bool isDigits(std::string_view text)
{
    return allOf(text, [](int c) { return int(c >= '0' && c <= '9'); });
}

// A Vimeo hash goes into the player's address as is: only hexadecimal digits are taken, and not
// without end.
bool isHash(std::string_view text)
{
    return text.size() <= 64 && allOf(text, [](int c) { return int(std::isxdigit(c) != 0); });
}

// A JavaScript string literal of `text` in which every character but ASCII letters, digits, "-" and
// "_" is escaped, so that nothing in it can end the string or the script element around it.
std::string scriptString(const std::string& text)
{
    std::string out = "\"";
    const QString q = QString::fromUtf8(text.data(), qsizetype(text.size()));
    for (QChar c : q) {
        const char16_t u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_') {
            out += char(u);
        } else {
            // Room for the backslash, the "u", four digits and the closing zero, 7 bytes; a 16-bit
            // unit never needs a fifth digit.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", unsigned(u));
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

std::optional<std::string> WebSite::validID(std::string_view piece)
{
    // The length is counted in code points, not bytes. Broken UTF-8 decodes to the replacement
    // character, which is no letter, and so is refused.
    const QString text = QString::fromUtf8(piece.data(), qsizetype(piece.size()));
    const auto points = text.toUcs4();
    if (points.size() != 11)
        return std::nullopt;
    for (char32_t c : points)
        if (!(QChar::isLetterOrNumber(c) || c == '-' || c == '_'))
            return std::nullopt;
    return std::string(piece);
}

std::optional<WebSite> WebSite::parse(std::string_view given)
{
    QString text = QString::fromUtf8(given.data(), qsizetype(given.size())).trimmed();
    // Without a scheme QUrl would take "youtu.be/..." for a path and leave the host empty.
    if (!text.contains(QStringLiteral("://")))
        text.prepend(QStringLiteral("https://"));
    const QUrl url(text);
    if (!url.isValid() || url.host().isEmpty())
        return std::nullopt;
    const std::string host = url.host().toLower().toStdString();
    std::vector<std::string> pieces;
    // Empty parts are dropped, so a doubled or closing slash doesn't shift the positions used
    // below.
    for (const QString& piece : url.path(QUrl::FullyDecoded).split('/', Qt::SkipEmptyParts))
        pieces.push_back(piece.toStdString());
    const QUrlQuery query(url);
    auto item = [&](const char* name) -> std::optional<std::string> {
        // The first item of that name.
        for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded))
            if (key == QLatin1String(name))
                return value.toStdString();
        return std::nullopt;
    };
    auto youtube = [](std::optional<std::string> id) -> std::optional<WebSite> {
        if (!id)
            return std::nullopt;
        return WebSite{Service::youtube, *id, std::nullopt};
    };

    if (host.ends_with(youtubeShortHost))
        return pieces.empty() ? std::nullopt : youtube(validID(pieces.front()));
    if (host.ends_with(youtubeHost) || host.ends_with(youtubeNoCookieHost)) {
        // A valid "v" item wins, as in /watch?v=ID; otherwise the path is tried, as in /shorts/ID.
        if (auto v = item("v"))
            if (auto id = validID(*v))
                return youtube(id);
        static constexpr std::array<std::string_view, 4> prefixes{"shorts", "embed", "live", "v"};
        if (pieces.size() >= 2 && std::find(prefixes.begin(), prefixes.end(), pieces[0]) != prefixes.end())
            return youtube(validID(pieces[1]));
        return std::nullopt;
    }
    if (host.ends_with(vimeoHost)) {
        // The first piece made of digits alone is the id, so /channels/name/12345 gives 12345.
        const auto at = std::find_if(pieces.begin(), pieces.end(), [](const std::string& p) { return isDigits(p); });
        if (at == pieces.end())
            return std::nullopt;
        WebSite site{Service::vimeo, *at, std::nullopt};
        // An "h" item rules out the path: if it is no hash, the next piece isn't tried and the
        // site has none. Without it, /12345/ab12 gives the hash ab12.
        if (auto h = item("h")) {
            if (isHash(*h))
                site.hash = *h;
        } else if (at + 1 != pieces.end() && isHash(*(at + 1))) {
            site.hash = *(at + 1);
        }
        return site;
    }
    return std::nullopt;
}

std::string webPage(const WebSite& site)
{
    std::string page = "<html><body style=\"margin:0;background:#000;overflow:hidden\">";
    if (site.service == WebSite::Service::youtube) {
        const std::string id = scriptString(site.id);
        // The player loops a single video only when its playlist names that same video, hence the
        // id twice. Browsers let a muted video start without a click.
        page += "<div id=\"p\"></div>"
                "<script src=\"https://www.youtube.com/iframe_api\"></script>"
                "<script>"
                "function post(m){if(window.bg)window.bg.postMessage(m);}"
                "function onYouTubeIframeAPIReady(){new YT.Player('p',{width:1280,height:720,videoId:" +
                id + ",playerVars:{autoplay:1,mute:1,controls:0,loop:1,playlist:" + id +
                ",playsinline:1,rel:0,disablekb:1,iv_load_policy:3,fs:0},"
                "events:{onReady:function(e){e.target.mute();e.target.playVideo();},"
                "onError:function(e){post('yt'+e.data);},"
                "onStateChange:function(e){if(e.data===1)post('playing');"
                "if(e.data===0){e.target.seekTo(0);e.target.playVideo();}}}});}"
                "</script></body></html>";
        return page;
    }
    // Only digits and hexadecimal digits reach the address; anything else leaves the piece out.
    std::string address = "https://player.vimeo.com/video/" + (isDigits(site.id) ? site.id : std::string()) +
                          "?autoplay=1&muted=1&loop=1&controls=0&title=0&byline=0&portrait=0&dnt=1";
    if (site.hash && isHash(*site.hash))
        address += "&h=" + *site.hash;
    std::string escaped;  // an attribute value: "&" as "&amp;"
    for (char c : address)
        escaped += c == '&' ? std::string("&amp;") : std::string(1, c);
    page += "<iframe width=\"1280\" height=\"720\" frameborder=\"0\" allow=\"autoplay\" src=\"" + escaped +
            "\"></iframe></body></html>";
    return page;
}

std::filesystem::path listPictureOf(const std::filesystem::path& file)
{
    auto picture = file;
    return picture.replace_extension("jpg");
}

std::string newBackgroundName(std::string_view extension)
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + "." + std::string(extension);
}

}  // namespace presenter
