#include <pthread.h>

#include <cstdio>
#include <cstring>

#include "context/generated_assets.hpp"
#include "framework/startup_trace.hpp"
#include "lib/shell.hpp"
#include "market/dispatch.hpp"

namespace ksv::shell {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return fw::kFailureStatus;
}

namespace {

struct StartupJob {
  const RunOptions* options;
  assets::AssetTableData table;
  std::optional<context::GeneratedContext> context;
  bool panicked = false;
};

void* build_context_on_startup_thread(void* p) {
  auto* job = static_cast<StartupJob*>(p);
  try {
    job->context.emplace(job->options->build_context(job->table));
  } catch (...) {
    job->panicked = true;
  }
  return nullptr;
}

// The context is one large value built in one piece, so it gets a thread with a big stack.
// Nothing when it cannot be built, after saying why.
std::optional<context::GeneratedContext> build_context(const RunOptions& options) {
  StartupJob job{&options, assets::generated_asset_table(), std::nullopt, false};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, options.startup_stack_bytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_on_startup_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
    return std::nullopt;
  }
  pthread_setname_np(thread, "ksv-context");
  pthread_join(thread, nullptr);
  if (job.panicked || !job.context) {
    fail("the generated context panicked during creation");
    return std::nullopt;
  }
  return std::move(job.context);
}

// The MarketResponse record, in its order; a long body crosses as its first piece with the id,
// whole length and count of pieces the fetch bridge reads the rest by. A piece of a body, or nothing (a release).
fw::CommandReply page_reply(market::CommandResult result, const std::shared_ptr<market::HeldBodies>& bodies,
                           std::string document) {
  if (!result.ok) return {false, std::move(result.error)};
  fw::CommandReply reply(true, {});
  if (result.released) {
    reply.value = "null";
    return reply;
  }
  reply.record.emplace();
  if (result.piece) {
    reply.record->push_back({"text", std::move(*result.piece)});
    return reply;
  }
  market::hold_long_body(result, *bodies, std::move(document));
  reply.record->push_back({"status", static_cast<double>(result.response.status)});
  reply.record->push_back({"content_type", std::move(result.response.content_type)});
  reply.record->push_back({"body", std::move(result.response.body)});
  if (!result.body_id.empty()) {
    reply.record->push_back({"body_id", result.body_id});
    reply.record->push_back({"body_length", static_cast<double>(result.body_length)});
    reply.record->push_back({"body_pieces", static_cast<double>(result.body_pieces)});
    // A call cancelled while its answer was on the way never tells the page the id.
    reply.on_dropped = [weak = std::weak_ptr<market::HeldBodies>(bodies), id = result.body_id] {
      if (auto alive = weak.lock()) alive->release(id);
    };
  }
  reply.hold = std::move(result.hold);
  return reply;
}

}  // namespace

int run(const RunOptions& options) {
  fw::startup_trace("program-start");
  std::optional<context::GeneratedContext> ctx = build_context(options);
  if (!ctx) return fw::kFailureStatus;
  fw::startup_trace("context-built");

  // Lives as long as the window: a late answer still finds it.
  market::MarketRelay relay(options.relay.value_or(market::default_relay_settings()), options.relay_limits,
                            options.relay_thread_starter);
  fw::Builder builder;
  builder
      .invoke_handler([&relay](const fw::CommandCall& call, fw::ReplySink reply) -> fw::CancelCommand {
        return market::dispatch_command(
            relay, call.command, call.args_json,
            [reply = std::move(reply), bodies = relay.bodies(), document = call.document](market::CommandResult result) {
              reply(page_reply(std::move(result), bodies, document));
            });
      })
      // A reload or navigation leaves the bodies of the document before it unread for good.
      .on_document_gone([&relay](const std::string& document) { relay.bodies()->release_owner(document); })
      .setup([&options](fw::App& app) {
        fw::startup_trace("setup");
        auto error = configure_main_window(app, options.extra_init_scripts);
        if (!error && options.after_setup) options.after_setup(app);
        return error;
      })
      .on_page_load([&options](fw::WebView& view, fw::PageLoadKind kind) {
        sync_theme_on_page_load(view, kind);
        if (options.extra_page_load) options.extra_page_load(view, kind);
      });

  auto built = builder.build(std::move(*ctx), options.framework);
  if (auto* error = std::get_if<std::string>(&built)) return fail("error while running Kestrova Desktop: " + *error);
  return std::get<std::unique_ptr<fw::App>>(built)->run();
}

}  // namespace ksv::shell
