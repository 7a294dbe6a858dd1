#pragma once
// The models this computer offers to the person's web account: the
// catalogue (coding assistants first, then the providers of the model chain),
// the display name of a model id, the few changes the web may make (only
// coding assistants: on or off, their model, a fresh check) and the model
// target a turn from the web runs with. All pure, over values the caller read.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "brain/cloud/device_messages.hpp"
#include "brain/providers/model_target.hpp"
#include "common/result.hpp"

namespace cvn::cloud {

using SiteModelCatalog = ModelsReport;

// `status`: the coding assistants' status object ({agents: [...]}); anything
// else counts as no assistants. `chain`: the model chain in its order.
SiteModelCatalog build_site_model_catalog(const boost::json::value& settings, const boost::json::value& status,
                                          const std::vector<providers::ModelTarget>& chain);

struct SiteModelMatch {
  const ProviderStatus* provider = nullptr;
  const ModelEntry* entry = nullptr;
};
// The first provider, in catalogue order, with an entry of exactly that id.
std::optional<SiteModelMatch> find_site_model(const SiteModelCatalog& catalog, std::string_view model_id);

std::string pretty_model_name(std::string_view model_id);

// Applies the change to the settings in place: whether a fresh check was
// asked for, or the refusal sentence (nothing changed then).
Result<bool> apply_model_change(boost::json::value& settings, const ModelChange& change);

// The target a turn from the web runs with; none when the id names no model.
std::optional<providers::ModelTarget> resolve_site_model_target(const boost::json::value& settings,
                                                                std::string_view model_id);

}  // namespace cvn::cloud
