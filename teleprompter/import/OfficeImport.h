#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace teleprompter::import {

// The paragraphs of a Word (.docx) or OpenDocument (.odt) text, one per line. None when the file is
// not such a document, is damaged, or its text part would inflate beyond a sane size (a zip bomb
// stops before it is inflated, by the sizes the archive states, and again while reading).
std::optional<QString> readWordDocument(const std::filesystem::path& file);
std::optional<QString> readOpenDocument(const std::filesystem::path& file);

}  // namespace teleprompter::import
