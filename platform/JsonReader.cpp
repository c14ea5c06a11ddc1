/*
 * Loads JSON under limits on bytes, nesting and value count, and words the reason when it refuses.
 * The file route opens, checks and reads through one descriptor, then hands the bytes to the text
 * route. That one checks the size, scans brackets and commas, and only then runs the parser, so
 * the costly step sees just text within the limits. A refusal comes back as an empty optional.
 */
#include "platform/JsonReader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

void say(std::string* problem, std::string text)
{
    if (problem)
        *problem = std::move(text);
}

// Rounds up, so a limit of one byte reads as 1 MB, not 0 MB, and 1048577 bytes as 2 MB.
std::string megabytes(std::size_t bytes)
{
    return std::to_string((bytes + (std::size_t(1) << 20) - 1) >> 20) + " MB";
}

// Whether the brackets outside strings nest at most `depthLimit` deep and the text holds at most
// `valueLimit` values, stopping as soon as either is passed. Every value but the first of its array or
// object follows a comma, so commas and openings bound the count from above. The text need not be
// valid: the parser judges that afterwards.
enum class Shape { fits, tooDeep, tooMany };
Shape shapeOf(std::string_view text, int depthLimit, std::size_t valueLimit)
{
    int depth = 0;
    // Starts at one for the outermost value. "[1,2]" counts 1, plus 1 for the bracket and 1 for
    // the comma: exactly 3. "[]" counts 2 for a single value, so the bound is not tight.
    std::size_t values = 1;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // Skips the escaped character, so an escaped quote does not end the string. A
            // backslash at the very end moves i past the size, which ends the loop.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > depthLimit)
                return Shape::tooDeep;
            if (++values > valueLimit)
                return Shape::tooMany;
        } else if (c == ']' || c == '}') {
            --depth;
        } else if (c == ',') {
            if (++values > valueLimit)
                return Shape::tooMany;
        }
    }
    return Shape::fits;
}

}  // namespace

std::optional<nlohmann::json> parseJson(std::string_view text, std::string* problem, const JsonLimits& limits)
{
    if (text.size() > limits.maxBytes) {
        say(problem, "it is larger than " + megabytes(limits.maxBytes));
        return std::nullopt;
    }
    switch (shapeOf(text, limits.maxDepth, limits.maxValues)) {
    case Shape::tooDeep:
        say(problem, "it nests deeper than " + std::to_string(limits.maxDepth) + " levels");
        return std::nullopt;
    case Shape::tooMany:
        say(problem, "it holds more than " + std::to_string(limits.maxValues) + " values");
        return std::nullopt;
    case Shape::fits: break;
    }
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::parse_error& e) {
        say(problem, "it is not valid JSON (at byte " + std::to_string(e.byte) + ")");
    } catch (const nlohmann::json::exception&) {
        // Well-formed text can still fail, as a number too large for a double does; that exception
        // has no byte position.
        say(problem, "it is not valid JSON");
    }
    return std::nullopt;
}

std::optional<nlohmann::json> readJsonFile(const std::filesystem::path& file, std::string* problem,
                                           const JsonLimits& limits)
{
    // Non-blocking, so a FIFO planted under the name cannot hold us at open.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        say(problem, std::string("it cannot be opened (") + std::strerror(errno) + ")");
        return std::nullopt;
    }
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // name is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        say(problem, std::string("it cannot be read (") + std::strerror(errno) + ")");
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        say(problem, "it is not a regular file");
        return std::nullopt;
    }
    if (std::uint64_t(st.st_size) > limits.maxBytes) {
        say(problem, "it is larger than " + megabytes(limits.maxBytes));
        return std::nullopt;
    }
    std::string text;
    text.resize(std::size_t(st.st_size));
    std::size_t have = 0;
    // The reported size is only a first guess: a full buffer grows by 4096 until a read returns 0.
    // A 10-byte file fills 10, grows to 4106, reads 0 and is cut back to 10. Growth may pass the
    // limit by up to 4096 bytes; parseJson then checks the exact size.
    for (;;) {
        if (have == text.size()) {
            if (text.size() > limits.maxBytes) {  // it grew while we read
                say(problem, "it is larger than " + megabytes(limits.maxBytes));
                return std::nullopt;
            }
            text.resize(text.size() + 4096);
        }
        const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            say(problem, std::string("it cannot be read (") + std::strerror(errno) + ")");
            return std::nullopt;
        }
        if (n == 0)
            break;
        have += std::size_t(n);
    }
    text.resize(have);
    return parseJson(text, problem, limits);
}

// Keeps its own stack, pairing each pending node with the number of containers around it. For
// [[1],2] the outer array gives 1 and the inner one 2, so the result is 2.
int jsonDepth(const nlohmann::json& value)
{
    int deepest = 0;
    std::vector<std::pair<const nlohmann::json*, int>> pending{{&value, 0}};
    while (!pending.empty()) {
        const auto [node, above] = pending.back();
        pending.pop_back();
        if (!node->is_structured())
            continue;
        const int depth = above + 1;
        deepest = std::max(deepest, depth);
        for (const auto& child : *node)
            pending.emplace_back(&child, depth);
    }
    return deepest;
}

}  // namespace platform
