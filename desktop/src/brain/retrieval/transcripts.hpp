#pragma once
// Studio transcripts in the retrieval index: timed spans cut into one source
// per non-empty segment with its absolute time range, checked against the
// asset's duration when a page sends them, and replacing the asset's older
// segments of the same time ranges.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include "brain/retrieval/index_calls.hpp"
#include "common/result.hpp"
#include "cvn-retrieval/sources.hpp"

namespace cvn::studio {
struct StudioMedia;
}

namespace cvn::retrieval {

inline constexpr std::string_view kSpanStartInvalid = "Transcript span start is invalid.";
inline constexpr std::string_view kSpanEndInvalid = "Transcript span end is invalid.";
inline constexpr std::string_view kSegmentTimingInvalid = "Transcript segment timing is invalid.";
inline constexpr std::string_view kChooseAsset = "Choose an imported asset.";
inline constexpr std::string_view kExtensionMissing = "The asset extension is missing.";
inline constexpr std::string_view kLibraryNotReady = "The Studio library is not ready.";
inline constexpr std::string_view kAssetUnavailable = "The imported asset is no longer available.";
inline constexpr std::string_view kTranscriptTooLarge = "Segment this transcript before indexing it.";
inline constexpr std::string_view kNeedSpans = "Provide timed transcript spans.";
inline constexpr std::string_view kRangeInvalid = "Transcript range is invalid.";
inline constexpr std::string_view kOutsideAsset = "Transcript timestamps must stay inside the imported asset.";
inline constexpr std::string_view kMemoryNotReady = "The memory service is not ready.";
inline constexpr std::string_view kNotAssetId = "That is not an asset id.";
inline constexpr std::size_t kTranscriptLimit = 2097152;

// One prepared source per kept segment, in span and segment order.
Result<std::vector<SourceRecord>> segment_transcript(const MemorySpace& space, std::string_view asset_id,
                                                     std::string_view ext, const boost::json::value& transcript);

// The (from, to) of each span in milliseconds: the ranges a re-import
// replaces.
std::vector<TimeRange> transcript_ranges(const boost::json::value& transcript);

// The checks a page's transcript must pass against the asset's duration.
Status check_transcript_spans(const boost::json::value& transcript, double duration_seconds);

// The asset file, or "The imported asset is no longer available.".
Result<std::filesystem::path> resolve_asset_path(const studio::StudioMedia& media, std::string_view asset_id,
                                                 std::string_view ext);

// Puts the transcript's segments into the index for the person and starts
// indexing when that runs automatically.
boost::asio::awaitable<Status> index_transcript(std::shared_ptr<brain::Brain> brain, const studio::StudioMedia& media,
                                                std::string asset_id, std::string ext, boost::json::value transcript);

}  // namespace cvn::retrieval
