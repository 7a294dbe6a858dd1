#include "brain/settings/settings_store.hpp"

#include <optional>

#include "brain/settings/settings_document.hpp"
#include "store/shortcuts.hpp"
#include "store/store_updates.hpp"

namespace cvn::brain {

Result<EmbeddingSettings> read_embedding_settings(store::JsonStore& store) {
  std::optional<EmbeddingSettings> read;
  auto written = store::normalize_settings_embedding(store, [&](const boost::json::value& settings)
                                                                -> Result<boost::json::value> {
    auto parsed = parse_embedding_settings(settings);
    if (!parsed) return fail(std::move(parsed).error());
    read = *parsed;
    return write_embedding_settings_json(*parsed);
  });
  if (!written) return fail(std::move(written).error());
  return *read;
}

boost::json::object read_settings_document(store::JsonStore& store) {
  // Brings the stored `embedding` into its normal form first, so the
  // document carries it; a failure only means it stays as stored.
  (void)read_embedding_settings(store);
  return settings_document_from(store::read_local_store_value(store, "settings"));
}

}  // namespace cvn::brain
