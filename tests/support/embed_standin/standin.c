/* The project's stand-in for an on-device embedding runtime: the fifteen
 * entry points of the runtime's C interface, embedding by deterministic
 * feature hashing (words and character trigrams) into 768 values. It exists
 * so that tests can run the embedding worker without a real model.
 *
 * The "model" file starts with a short parameter header (see make_model.cpp);
 * its mode line lets a test make settings or engine creation fail. Markers in
 * an input text make one request fail or stall:
 *   [[standin:null-response]]  the computation returns no response
 *   [[standin:size-1024]]      the response holds 1024 values
 *   [[standin:null-values]]    the response has no values pointer
 *   [[standin:nan]]            one value is not a number
 *   [[standin:hang]]           the computation never returns
 *   [[standin:exit]]           the process ends at once
 * A few extra functions (cvn_standin_*) let in-process tests see what the
 * runtime was given. Built with CVN_STANDIN_OMIT_OPTIONS_DELETE, the library
 * lacks litert_lm_embedding_options_delete. */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define DIMS 768
#define EXPORT __attribute__((visibility("default")))

struct settings {
  char mode[32];
  uint64_t seed;
  int32_t threads;
  int32_t activation;
};
struct engine {
  uint64_t seed;
};
struct input {
  char* text;
  size_t size;
};
struct options {
  int32_t overflow;
};
struct response {
  float* values;
  size_t size;
  int null_values;
};

static int32_t last_threads = -1000;
static int32_t last_activation = -1000;
static int32_t last_overflow = -1000;
static char last_input[1 << 17];
static long live_handles = 0;

/* Reads the header lines "mode=..." and "seed=..." of the model file. */
static int read_header(const char* path, struct settings* s) {
  FILE* f = fopen(path, "rb");
  if (!f) return 0;
  char head[512];
  size_t n = fread(head, 1, sizeof head - 1, f);
  fclose(f);
  head[n] = 0;
  if (strncmp(head, "CVN-EMBED-STANDIN\n", 18) != 0) return 0;
  const char* mode = strstr(head, "\nmode=");
  const char* seed = strstr(head, "\nseed=");
  if (!mode || !seed) return 0;
  mode += 6;
  size_t len = strcspn(mode, "\n");
  if (len >= sizeof s->mode) return 0;
  memcpy(s->mode, mode, len);
  s->mode[len] = 0;
  s->seed = strtoull(seed + 6, NULL, 10);
  return 1;
}

EXPORT void* litert_lm_embedding_engine_settings_create(const char* model_path, const char* backend, void* a,
                                                         void* b) {
  (void)a;
  (void)b;
  if (!model_path || !backend || strcmp(backend, "cpu") != 0) return NULL;
  struct settings* s = calloc(1, sizeof *s);
  if (!s) return NULL;
  if (!read_header(model_path, s) || strcmp(s->mode, "null-settings") == 0) {
    free(s);
    return NULL;
  }
  ++live_handles;
  return s;
}

EXPORT void litert_lm_embedding_engine_settings_delete(void* settings) {
  if (!settings) return;
  free(settings);
  --live_handles;
}

EXPORT int litert_lm_embedding_engine_settings_set_num_threads(void* settings, int32_t n) {
  ((struct settings*)settings)->threads = n;
  last_threads = n;
  return 0;
}

EXPORT int litert_lm_embedding_engine_settings_set_activation_data_type(void* settings, int32_t t) {
  ((struct settings*)settings)->activation = t;
  last_activation = t;
  return 0;
}

EXPORT void* litert_lm_embedding_engine_create(void* settings) {
  struct settings* s = settings;
  if (!s || strcmp(s->mode, "ok") != 0) return NULL;
  struct engine* e = calloc(1, sizeof *e);
  if (!e) return NULL;
  e->seed = s->seed;
  ++live_handles;
  return e;
}

EXPORT void litert_lm_embedding_engine_delete(void* engine) {
  if (!engine) return;
  free(engine);
  --live_handles;
}

EXPORT void* litert_lm_input_data_create(int32_t type, const void* data, size_t size) {
  if (type != 0 || !data) return NULL;
  struct input* in = calloc(1, sizeof *in);
  if (!in) return NULL;
  in->text = malloc(size + 1);
  if (!in->text) {
    free(in);
    return NULL;
  }
  memcpy(in->text, data, size);
  in->text[size] = 0;
  in->size = size;
  size_t keep = size < sizeof last_input - 1 ? size : sizeof last_input - 1;
  memcpy(last_input, data, keep);
  last_input[keep] = 0;
  ++live_handles;
  return in;
}

EXPORT void litert_lm_input_data_delete(void* input) {
  struct input* in = input;
  if (!in) return;
  free(in->text);
  free(in);
  --live_handles;
}

EXPORT void* litert_lm_embedding_options_create(void) {
  struct options* o = calloc(1, sizeof *o);
  if (o) ++live_handles;
  return o;
}

#ifndef CVN_STANDIN_OMIT_OPTIONS_DELETE
EXPORT void litert_lm_embedding_options_delete(void* options) {
  if (!options) return;
  free(options);
  --live_handles;
}
#endif

EXPORT int litert_lm_embedding_options_set_input_overflow_strategy(void* options, int32_t strategy) {
  ((struct options*)options)->overflow = strategy;
  last_overflow = strategy;
  return 0;
}

static uint64_t fnv1a(const unsigned char* p, size_t n, uint64_t seed) {
  uint64_t h = 1469598103934665603ull ^ seed;
  for (size_t i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 1099511628211ull;
  }
  return h;
}

static void add_feature(float* v, const unsigned char* p, size_t n, uint64_t seed, float weight) {
  uint64_t h = fnv1a(p, n, seed);
  v[h % DIMS] += (h >> 63) ? -weight : weight;
}

/* Lower-cased ASCII words and the trigrams of the whole text. */
static void embed(const char* text, size_t size, uint64_t seed, float* v) {
  unsigned char* low = malloc(size + 1);
  if (!low) return;
  for (size_t i = 0; i < size; ++i) low[i] = (unsigned char)tolower((unsigned char)text[i]);
  size_t start = 0;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || !isalnum(low[i])) {
      if (i > start) add_feature(v, low + start, i - start, seed, 1.0f);
      start = i + 1;
    }
  }
  for (size_t i = 0; i + 3 <= size; ++i) add_feature(v, low + i, 3, seed + 1, 0.5f);
  if (size < 3) add_feature(v, low, size, seed + 2, 0.5f);
  free(low);
}

EXPORT void* litert_lm_embedding_engine_compute_embedding(void* engine, void* const* inputs, size_t count,
                                                            void* options) {
  struct engine* e = engine;
  if (!e || !inputs || count != 1 || !options) return NULL;
  const struct input* in = inputs[0];
  if (strstr(in->text, "[[standin:exit]]")) _exit(3);
  if (strstr(in->text, "[[standin:hang]]"))
    for (;;) pause();
  if (strstr(in->text, "[[standin:null-response]]")) return NULL;
  struct response* r = calloc(1, sizeof *r);
  if (!r) return NULL;
  r->size = strstr(in->text, "[[standin:size-1024]]") ? 1024 : DIMS;
  r->values = calloc(r->size, sizeof(float));
  if (!r->values) {
    free(r);
    return NULL;
  }
  embed(in->text, in->size, e->seed, r->values);
  if (strstr(in->text, "[[standin:nan]]")) r->values[5] = 0.0f / 0.0f;
  r->null_values = strstr(in->text, "[[standin:null-values]]") != NULL;
  ++live_handles;
  return r;
}

EXPORT size_t litert_lm_embedding_response_get_size(void* response) {
  return response ? ((struct response*)response)->size : 0;
}

EXPORT const float* litert_lm_embedding_response_get_values(void* response) {
  struct response* r = response;
  if (!r || r->null_values) return NULL;
  return r->values;
}

EXPORT void litert_lm_embedding_response_delete(void* response) {
  struct response* r = response;
  if (!r) return;
  free(r->values);
  free(r);
  --live_handles;
}

/* For in-process tests. */
EXPORT int32_t cvn_standin_last_threads(void) { return last_threads; }
EXPORT int32_t cvn_standin_last_activation(void) { return last_activation; }
EXPORT int32_t cvn_standin_last_overflow(void) { return last_overflow; }
EXPORT const char* cvn_standin_last_input(void) { return last_input; }
EXPORT long cvn_standin_live_handles(void) { return live_handles; }
