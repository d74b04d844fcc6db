#pragma once
// Whole-machine cases shaped like published vision encoders, lowered onto the
// 1472 tiles of the board the way a compiler would.
//
// A model is a stack of pre-norm transformer layers over `batch` images of
// `tokens` tokens each, so every GEMM has M = batch x tokens rows. Rows are
// cut into row blocks of ROW_BLOCK_ROWS; the residual stream of row block r
// lives on its own tile (the row tiles, spread evenly over the board). A
// layer runs, phase pair by phase pair (an exchange phase, then a compute
// phase):
//
//   1. LayerNorm: the layer's affine parameters are staged onto every row
//      tile, which normalises its rows ("layer_norm_affine_f16").
//   2. QKV, output projection, MLP up and MLP down GEMMs. Each GEMM's output
//      columns are padded to the next multiple of 64 when they are not one
//      already (recorded in the command metadata as "columns" and
//      "padded_columns"), and split into output blocks of ROW_BLOCK_ROWS rows
//      by the width `choose_gemm_output_block_columns` picks for the
//      weights' element type. Blocks go to consecutive tiles, column by
//      column, in waves of at most 1472 blocks. The inner dimension runs in
//      steps of whole INNER_BLOCK_COLUMNS blocks whose input rows and
//      weights take at most STEP_STAGING_BYTES; each step is a phase pair
//      in which the block's tile receives the step's input rows and weights
//      into staging buffers and accumulates into its f32 accumulator (a
//      home); the f16 result is an alias over the front of the accumulator.
//   3. Attention, per image, head and block of ROW_BLOCK_ROWS query tokens:
//      a scores phase pair (the query block and the head's keys staged, the
//      softmaxed scores a home) and a values phase pair (the head's values
//      staged; the head's output a home).
//   4. Each residual branch (attention, MLP) ends by gathering its output
//      blocks and bias onto the row tiles ("add_bias_f16"), then adds it to
//      the residual stream in place ("add_f16") after an exchange phase with
//      nothing to move. The attention branch's addition stays; the MLP
//      branch's (the layer's terminal addition) is taken off with
//      `defer_terminal_residual_add` and fused into the next LayerNorm (the
//      next layer's, or the final one after the last layer) with
//      `fuse_deferred_residual_into_layer_norm`.
//
// Weights are resident for the whole program: each GEMM's weights are cut
// into shards (one output block column of one inner step), each held by the
// least-filled tile among those that compute blocks of its column (ties to
// the lower tile), which reads it in place and sends it to the others;
// a tile whose resident bytes would leave less than TRANSIENT_RESERVE_BYTES
// of its data memory passes its shard to the least-filled tile of the board
// instead. A row tile counts its residual rows three times over (they, its
// LayerNorm output and a gathered branch are all of that size).
// LayerNorm parameters and biases live on the least-filled tile of the
// board. Every weight matrix and every row block of the residual stream has
// a `Layout` record. Staging buffers are placed first-fit from DATA_BASE up,
// everything else first-fit from the top of tile memory down, so that
// short-lived buffers do not cut the free space into pieces; memory below
// DATA_BASE is left for code.
//
// Where a staged input is made of several producers' blocks, it is recorded
// as one transfer from the tile of the first block it needs: the plan counts
// the bytes each tile receives, not every route.
//
// Cost model of the profile (step cycles of `make_workload_profile`):
//   - a GEMM step: multiply-adds / MACS_PER_CYCLE; attention likewise;
//   - LayerNorm, bias and residual additions: elements x passes /
//     ELEMENTS_PER_CYCLE (4 passes for LayerNorm, 1 for additions);
//   - an exchange step: the larger of the bytes the tile sends and receives,
//     / EXCHANGE_BYTES_PER_CYCLE;
//   - every compute and exchange step adds STEP_OVERHEAD_CYCLES; an idle
//     step or a synchronisation takes SYNC_CYCLES;
//   - each compute and exchange step's cycles (overhead included) are scaled
//     by a noise factor in [0.95, 1.05) drawn from the seed.
// Phases are bulk-synchronous: a phase lasts as long as its slowest tile, and
// every tile starts a phase at the same cycle.
//
// When the plan does not fit (some tile needs more than tile memory), the
// result is an error naming the number of tiles that overflow and the worst
// few, with the bytes by which each overflows; no case is returned.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "tessel/error.hpp"
#include "tessel_workload/workload.hpp"

namespace tessel_workload {

// Published dimensions of a vision encoder.
struct ModelConfig {
  std::string_view name;         // command-line name, e.g. "siglip-so400m-14-384"
  std::string_view description;  // e.g. "SigLIP So400m/14 at 384 px"
  std::uint32_t layers = 0;      // transformer layers
  std::uint32_t width = 0;       // hidden width (elements)
  std::uint32_t mlp_width = 0;   // MLP hidden width (elements)
  std::uint32_t heads = 0;       // attention heads; width / heads per head
  std::uint32_t tokens = 0;      // tokens per image (patches)
};

inline constexpr std::array<ModelConfig, 3> MODELS{{
    {"siglip-base-16-224", "SigLIP Base/16 at 224 px", 12, 768, 3072, 12, 196},
    {"siglip-so400m-14-384", "SigLIP So400m/14 at 384 px", 27, 1152, 4304, 16, 729},
    {"vit-large-14-224", "ViT-L/14 at 224 px", 24, 1024, 4096, 16, 256},
}};

// The model named `name`, or nothing.
[[nodiscard]] const ModelConfig* find_model(std::string_view name);

enum class WeightType : std::uint8_t {
  F16 = 0,  // 16-bit weights (GemmDataType::F16)
  F8 = 1,   // 8-bit weights, 16-bit activations (GemmDataType::F16F8Weights)
};

struct ModelOptions {
  const ModelConfig* model = &MODELS[0];
  std::uint32_t batch = 1;              // images
  WeightType weights = WeightType::F16;
  std::uint64_t seed = 1;               // varies the cost model's noise
  std::uint32_t layers = 0;             // the first this many layers (then the final LayerNorm); 0 for all
};

inline constexpr std::uint32_t ROW_BLOCK_ROWS = 32;            // rows of an output block and of a row tile
inline constexpr std::uint32_t INNER_BLOCK_COLUMNS = 128;      // inner length of one weight transfer block
inline constexpr std::uint32_t STEP_STAGING_BYTES = 224 * 1024;  // input and weight bytes a block stages per inner step
inline constexpr std::uint32_t DATA_BASE = 0x54000;            // first data address; code below
inline constexpr std::uint32_t DATA_ALIGNMENT = 64;            // bytes; every allocation's address and size
inline constexpr std::uint32_t TRANSIENT_RESERVE_BYTES = 288 * 1024;  // data memory kept free of weights

inline constexpr std::uint32_t MACS_PER_CYCLE = 64;           // multiply-adds per cycle per tile
inline constexpr std::uint32_t ELEMENTS_PER_CYCLE = 16;       // element-wise f16 lanes per cycle per tile
inline constexpr std::uint32_t EXCHANGE_BYTES_PER_CYCLE = 8;  // bytes a tile sends or receives per cycle
inline constexpr std::uint32_t STEP_OVERHEAD_CYCLES = 120;    // call or exchange set-up
inline constexpr std::uint32_t SYNC_CYCLES = 40;              // a synchronisation or an idle step

// The largest batch whose GEMM rows (batch x tokens) fit the 16-bit row
// count of the output block choice.
[[nodiscard]] std::uint32_t largest_batch(const ModelConfig& model);

// Fails with "batch {} gives {} GEMM rows, more than 65535; the largest
// batch of {description} is {}" for a batch past `largest_batch`.
[[nodiscard]] tessel::Result<void> check_batch(const ModelConfig& model, std::uint32_t batch);

// Bytes of the model's GEMM weights (QKV, output projection, MLP up and
// down of every layer, unpadded) in `weights`.
[[nodiscard]] std::uint64_t weight_bytes(const ModelConfig& model, WeightType weights);

// The model lowered onto the whole machine, with the cost of every tile's
// step in every phase in `Workload::step_cycles`. Fails as `check_batch`
// does, with "{description} has {} layers, not {}" for more `layers` than
// the model has, or with
// "{description} with {f16|f8} weights at batch {} does not fit tile memory: {} tiles overflow; ..."
// listing the worst tiles as "tile {} by {} bytes".
[[nodiscard]] tessel::Result<Workload> make_model_workload(const ModelOptions& options);

}  // namespace tessel_workload
