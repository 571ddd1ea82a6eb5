#pragma once
// The per-user files (settings, analysis memory, MIDI mapping, scan cache) as the user hears
// of them: a file that cannot be read or written is told once on the status line, in
// French, naming the file and the reason; the next good write of that file takes the text
// back. Writers and readers note what happened from any thread; the UI thread takes the
// notices of its per-user folder once per frame.
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/files.h"

namespace quorvane {

// "Fichier reglages.txt non enregistré : disque plein".
std::string user_file_write_problem_text(std::string_view path, const std::error_code& error);
// "Fichier reglages.txt ignoré (ce n'est pas un fichier ordinaire) : il reste tel quel".
std::string user_file_read_problem_text(std::string_view path, const std::error_code& error);

// The file's problem is now `text` (told again only when the text changes).
void note_user_file_problem(std::string_view path, std::string text);
// The file was written: its problem, if any, is over.
void note_user_file_written(std::string_view path);

struct UserFileNotice {
    std::string text;
    // False: the text is to be shown. True: its problem is over, the text is to go if it
    // is still shown.
    bool resolved = false;
};
// What changed since the last call for the files directly inside `folder`, in the order it
// happened.
std::vector<UserFileNotice> take_user_file_notices(std::string_view folder);

// Reads a per-user file (read_file); one that exists but cannot be read is noted.
FileRead read_user_file(std::string_view path);
// Writes a per-user file whole (its folder created, write_file_replacing) and notes the
// outcome. An existing file over the read limit, never loaded, is left as it is.
bool write_user_file(std::string_view path, std::string_view bytes);

}  // namespace quorvane
