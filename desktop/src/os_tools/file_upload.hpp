#pragma once
// One file from the person's disk as an upload: its bytes in Base64 with its
// media type, name and size, or the sentence that says why not.
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

namespace cvn::os_tools {

// The tools' limit.
inline constexpr std::uint64_t kUploadLimitBytes = 32ull * 1024 * 1024;

// {data, mediaType, name, size}, or a JSON string with the refusal. Only
// regular files are read (after following links), at most `max_bytes` of
// them.
boost::asio::awaitable<boost::json::value> read_file_for_upload(std::string path, std::uint64_t max_bytes);

}  // namespace cvn::os_tools
