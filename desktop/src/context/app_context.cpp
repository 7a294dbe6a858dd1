#include "context/app_context.hpp"

#include <cstdlib>

#include "common/log.hpp"
#include "context/builder_thread.hpp"

namespace cvn::context {
namespace {

Result<RgbaImage> load_window_icon(const IconSource& source) {
  auto [width, height] = source.metrics ? source.metrics() : std::pair{0, 0};
  auto size = [](int metric) { return static_cast<std::uint32_t>(metric < 1 ? 32 : metric); };
  if (!source.load) return fail("the program has no application icon resource");
  auto image = source.load(size(width), size(height));
  if (!image) return image;
  if (image->rgba.size() != std::size_t{image->width} * image->height * 4)
    return fail(fmt::format("the icon holds {} bytes for {}x{} RGBA pixels", image->rgba.size(), image->width,
                            image->height));
  return image;
}

}  // namespace

Result<std::unique_ptr<AppContext>> generate_app_context(ContextInputs inputs,
                                                         const AppConfiguration& configuration) {
  auto ctx = std::make_unique<AppContext>();
  ctx->configuration = configuration;
  ctx->frontend = std::move(inputs.frontend);

  if (auto icon = load_window_icon(inputs.icon)) {
    ctx->window_icon = std::move(*icon);
  } else {
    log::write("context", "failed to load the default window icon from the application icon resource: {}",
               icon.error());
  }

  auto version = parse_semver(configuration.version);
  if (!version) return fail(version.error());
  ctx->package = PackageDescription{configuration.product_name, std::move(*version), app_authors, app_description,
                                    app_package_name};

  auto grants = make_allowed_grants();
  if (!grants) return fail(grants.error());
  ctx->authority = std::make_unique<CommandAuthority>(make_manifest_table(), std::move(*grants), GrantMap{},
                                                      make_command_scopes(), make_global_scopes(), true);

  auto& s = inputs.page_scripts;
  ctx->page_scripts = std::vector<std::string>{std::move(s.core), std::move(s.clipboard),
                                               std::move(s.dialog), std::move(s.global_shortcut),
                                               std::move(s.http), std::move(s.notification),
                                               std::move(s.url_opener)};
  return ctx;
}

Result<std::unique_ptr<AppContext>> build_app_context_on_thread(ContextInputs inputs,
                                                                const AppConfiguration& configuration) {
  Result<std::unique_ptr<AppContext>> built = fail("the context builder did not run");
  auto ran = run_on_own_thread(context_builder_stack_bytes,
                               [&] { built = generate_app_context(std::move(inputs), configuration); });
  if (!ran) return fail(ran.error());
  return built;
}

std::unique_ptr<AppContext> build_app_context_or_exit(ContextInputs inputs, const AppConfiguration& configuration) {
  auto built = build_app_context_on_thread(std::move(inputs), configuration);
  if (!built) {
    log::write("context", "the application context could not be built: {}", built.error());
    std::exit(context_failure_exit_code);
  }
  return std::move(*built);
}

}  // namespace cvn::context
