#pragma once
// Conversions between the system's path text (UTF-8 on Windows, the raw bytes elsewhere)
// and std::filesystem paths, used only where a file is opened or listed.
#include <filesystem>
#include <string>

namespace quorvane {

std::filesystem::path fs_path_from_text(const std::string& text);
std::string text_from_fs_path(const std::filesystem::path& path);

}  // namespace quorvane
