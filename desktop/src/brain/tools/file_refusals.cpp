#include "brain/tools/file_refusals.hpp"

#include <cstdio>

namespace cvn::tools {

namespace {

struct Entry {
  std::string_view name;
  std::string_view text;
};

// On Linux the bin is the desktop's trash and a whole path starts at "/".
constexpr Entry kEntries[kFileRefusalCount] = {
    {"odd_path",
     "That is not a path Orrin can use. Give a plain name inside this errand's folder, such as drafts/letter.md, or a "
     "whole path such as /home/you/Documents/cv.pdf: no .., no network or device path, and no link or shortcut on "
     "the way."},
    {"outside",
     "That is outside this errand's folder, and this step works only inside it. To use one of the person's files "
     "here, copy it in first with orrin_file_copy."},
    {"system",
     "That is a system or program folder, or another person's files. Orrin never touches those. Do not look for "
     "another way in."},
    {"app_data",
     "That is app data: programs' own settings and stores, Orrin's among them. Orrin never touches it. Do not look "
     "for another way in."},
    {"hidden",
     "That is a hidden file or folder (its name starts with a dot or a dollar sign). Orrin never touches those. Do "
     "not look for another way in."},
    {"secret",
     "That looks like a key, certificate, wallet or password-manager file. Orrin never touches those. Do not look "
     "for another way in."},
    {"kept_out", "The person keeps Orrin out of that folder. Do not look for another way in."},
    {"system_off",
     "System control is switched off in the app, so Orrin works only with the files in this errand's folder. Only "
     "the person can switch it on, in the app's settings."},
    {"missing",
     "There is no such file or folder. (For a new file in this errand's folder Orrin makes missing folders up to 4 "
     "deep; anywhere else the folder must be there already.)"},
    {"exists",
     "A file with that name is already there, so nothing was written. Pick another name; in this errand's folder a "
     "text file can also be written with mode replace or append."},
    {"not_writable",
     "Orrin writes text files only: .txt .md .csv .tsv .json .jsonl .xml .html .htm .yaml .yml .ics .vcf .log."},
    {"no_replace",
     "Orrin never replaces one of the person's own files. Write a new file (mode create) or add to one (mode "
     "append)."},
    {"too_big",
     "That is too big: Orrin writes at most 2 MB of text at once, lets a file in this errand's folder grow to at "
     "most 25 MB, copies a file of at most 25 MB and uploads one of at most 32 MB."},
    {"not_file", "That is not a file."},
    {"not_folder", "That is not a folder."},
    {"root", "That is this errand's folder itself, which stays where it is."},
    {"no_bin",
     "It could not go to the trash (the drive has none, or it is set to delete at once), so it was left where it "
     "is. Orrin never deletes anything for good."},
    {"not_windows", "Moving a file to the bin is not built for this system yet, so nothing was deleted."},
    {"timeout", "The disk did not answer within 20 seconds, so the step was given up."},
    {"upload_source",
     "In an errand upload_image sends only a file from this errand's folder: call it with source \"path\" and a "
     "path inside the folder. Copy the file in first with orrin_file_copy."},
    {"failed",
     "The disk refused that step (the place may be read-only, in use or full), so it was not done."},
    {"errand_full",
     "This errand's folder is full: it holds at most 1 GB in at most 5000 files and folders, so nothing was "
     "written. Move what is not needed to the trash with orrin_file_delete, or finish with what is there."},
};

}  // namespace

std::string_view file_refusal_name(FileRefusal code) { return kEntries[static_cast<std::uint8_t>(code)].name; }
std::string_view file_refusal_text(FileRefusal code) { return kEntries[static_cast<std::uint8_t>(code)].text; }

std::string_view report_file_refusal(FileRefusal code) {
  const auto name = file_refusal_name(code);
  std::fprintf(stderr, "[orrin] a file step was refused: %.*s\n", static_cast<int>(name.size()), name.data());
  return file_refusal_text(code);
}

}  // namespace cvn::tools
