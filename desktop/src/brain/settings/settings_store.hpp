#pragma once
// The settings readers over the store's local area. Call them afresh
// whenever a setting is needed (they keep nothing), and never while holding
// the store's lock.
#include <boost/json/object.hpp>

#include "brain/settings/embedding_settings.hpp"
#include "common/result.hpp"

namespace cvn::store {
class JsonStore;
}

namespace cvn::brain {

// The embedding settings in their normal form. On success the stored
// `settings` carries that form as its `embedding` (written only when it
// changed, without a "storage-changed" event); a failure leaves the store
// as it was and gives the reason.
Result<EmbeddingSettings> read_embedding_settings(store::JsonStore& store);

// The settings document: every default key present, the normalised keys in
// their normal form, the `embedding` object once it reads. Never fails.
boost::json::object read_settings_document(store::JsonStore& store);

}  // namespace cvn::brain
