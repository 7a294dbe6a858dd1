#include "brain/orrin/schedule_records.hpp"

namespace cvn::orrin {

std::string make_errand_folder_name(std::string_view title, std::string_view id) {
  std::string slug;
  bool dash = false;
  for (char c : title) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (dash && !slug.empty()) slug += '-';
      dash = false;
      slug += c;
    } else {
      dash = true;
    }
    if (slug.size() >= 40) break;
  }
  if (slug.size() > 40) slug.resize(40);
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  if (slug.empty()) slug = "errand";
  const auto underscore = id.find('_');
  const auto tail = underscore == std::string_view::npos ? id : id.substr(underscore + 1);
  return slug + "-" + std::string(tail.substr(0, 6));
}

}  // namespace cvn::orrin
