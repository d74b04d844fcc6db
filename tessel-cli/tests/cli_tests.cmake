# Every subcommand of `tessel` on a small generated case, with its output
# checked, and on bad input with the exact message and exit status. The
# whole-machine run is in the release preset only (label "whole-machine").

set(expect /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/expect.py)
set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/tests/inputs)
set(work ${CMAKE_CURRENT_BINARY_DIR}/cli-test)
set(usage "run 'tessel --help' for usage\n")
set(schemas ${PROJECT_SOURCE_DIR}/tessel-io/schemas)

# tessel_cli_test(NAME [FIXTURE name] [REQUIRES fixtures...] EXPECT checks... RUN args...)
function(tessel_cli_test name)
  cmake_parse_arguments(PARSE_ARGV 1 test "" "FIXTURE" "REQUIRES;EXPECT;RUN")
  add_test(NAME cli:${name} COMMAND ${expect} ${test_EXPECT} -- $<TARGET_FILE:tessel> ${test_RUN}
    WORKING_DIRECTORY ${work})
  set_tests_properties(cli:${name} PROPERTIES FIXTURES_REQUIRED "cli_work;${test_REQUIRES}")
  if(test_FIXTURE)
    set_tests_properties(cli:${name} PROPERTIES FIXTURES_SETUP ${test_FIXTURE})
  endif()
endfunction()

# tessel_cli_usage_error(NAME MESSAGE args...): exit 2 with "tessel: MESSAGE"
# and the pointer to --help, as for any command line CLI11 refuses.
function(tessel_cli_usage_error name message)
  tessel_cli_test(${name} EXPECT --status 2 --stderr "tessel: ${message}\n${usage}" RUN ${ARGN})
endfunction()

add_test(NAME cli:work_directory COMMAND ${CMAKE_COMMAND} -E make_directory ${work})
set_tests_properties(cli:work_directory PROPERTIES FIXTURES_SETUP cli_work)

# The conventions
tessel_cli_test(version EXPECT --stdout "tessel ${PROJECT_VERSION}\n" RUN --version)
tessel_cli_test(help EXPECT --stdout-match "^exit status:\n  0  success" RUN --help)
foreach(command generate validate place decode selfcheck "f143;encode" "f143;decode" memory-map stats trace summary
    profile diff)
  if(command STREQUAL "selfcheck" AND NOT TESSEL_BUILD_SELFCHECK)
    continue()
  endif()
  string(REPLACE ";" "_" label "${command}")
  tessel_cli_test(help_${label} EXPECT --stdout-match "^example:\n  tessel " RUN ${command} --help)
endforeach()
tessel_cli_test(no_subcommand EXPECT --status 2 --stderr "tessel: a subcommand is required\n${usage}" RUN)
tessel_cli_test(unknown_subcommand EXPECT --status 2
  --stderr "tessel: unknown subcommand 'frobnicate'\n${usage}" RUN frobnicate)
# A mistyped option or subcommand gets the close names of its command.
tessel_cli_usage_error(suggests_subcommand "unknown subcommand 'valdate'; did you mean 'validate'?" valdate x)
tessel_cli_usage_error(suggests_nested_subcommand "unknown subcommand 'encdoe'; did you mean 'encode'?" f143 encdoe)
tessel_cli_usage_error(suggests_global_option "unknown option '--quite'; did you mean '--quiet'?" --quite validate x)
tessel_cli_usage_error(suggests_nothing_far "unknown option '--al'" --al)
tessel_cli_usage_error(suggests_by_prefix "unknown option '--al'; did you mean '--all'?" validate --al x)
tessel_cli_usage_error(suggests_by_prefix_of_a_long_name "unknown option '--data-al'; did you mean '--data-alignment'?"
  place x --data-al 4)
tessel_cli_usage_error(suggests_by_edits "unknown option '--thread'; did you mean '--threads'?" validate x --thread=2)
tessel_cli_usage_error(suggests_every_closest "unknown option '--th'; did you mean one of '--threshold', '--threads'?"
  stats x --th 2)
tessel_cli_usage_error(suggests_in_nested_subcommand "unknown option '--blok'; did you mean '--block'?"
  f143 encode --blok 8 a b)
tessel_cli_usage_error(suggests_no_single_letter "unknown option '-x'" stats x -x)
tessel_cli_usage_error(extra_positional_argument "the following argument was not expected: b" validate a b)

# generate
tessel_cli_test(generate FIXTURE cli_case
  EXPECT --stderr "wrote 8 tiles, 72 allocations, 4 phases to case\n"
    --kind case/graph.json=executable_graph --kind case/programs.json=tile_programs
    --kind case/layout.json=profile_layout
  RUN generate --tiles 8 --allocations 64 --seed 2 -o case)
tessel_cli_test(generate_quiet EXPECT --stderr= RUN --quiet generate --tiles 2 --allocations 8 -o quiet-case)
tessel_cli_usage_error(generate_output_not_standard_output
  "--output: a case is four files in a directory, which standard output (-) cannot hold" generate --tiles 2 -o -)
tessel_cli_test(generate_needs_output EXPECT --status 2 --stderr "tessel: --output is required\n${usage}"
  RUN generate --tiles 8)
tessel_cli_test(generate_tiles_in_range EXPECT --status 2
  --stderr "tessel: --tiles: expected an integer from 1 to 1472, found 2000\n${usage}" RUN generate --tiles 2000 -o x)
tessel_cli_test(generate_reads_leading_zeros_as_decimal EXPECT --contains "decimal-case/graph.json=\"tile_count\": 10,"
  RUN --quiet generate --tiles 010 --allocations 8 -o decimal-case)

# Option values are checked as they are parsed, with the range in the
# message: nothing wraps around or reaches a file.
set(u64_max 18446744073709551615)
tessel_cli_usage_error(generate_seed_negative "--seed: expected an integer from 0 to ${u64_max}, found -1"
  generate --seed -1 -o x)
tessel_cli_usage_error(generate_seed_past_64_bits
  "--seed: expected an integer from 0 to ${u64_max}, found 18446744073709551616"
  generate --seed 18446744073709551616 -o x)
tessel_cli_usage_error(generate_seed_fraction "--seed: expected an integer from 0 to ${u64_max}, found 1.5"
  generate --seed 1.5 -o x)
# Model cases: one layer of Base on the whole machine, valid as written.
tessel_cli_test(generate_model FIXTURE cli_model_case
  EXPECT --stderr "wrote 1472 tiles, 3861 allocations, 28 phases to model-case\n"
    --kind model-case/graph.json=executable_graph --kind model-case/programs.json=tile_programs
  RUN generate --model siglip-base-16-224 --layers 1 -o model-case)
tessel_cli_test(validate_model REQUIRES cli_model_case
  EXPECT --stdout "model-case/graph.json: valid, 3861 allocations on 1472 tiles over 28 phases\n"
  RUN validate model-case/graph.json)
tessel_cli_test(generate_list_models EXPECT --stdout-match "^name .*\nsiglip-base-16-224 .* 334\nsiglip-so400m-14-384 "
  RUN generate --list-models)
tessel_cli_usage_error(generate_model_excludes_tiles "--tiles excludes --model"
  generate --model siglip-base-16-224 --tiles 4 -o x)
tessel_cli_usage_error(generate_batch_needs_model "--batch requires --model" generate --batch 2 -o x)
tessel_cli_usage_error(generate_unknown_model
  "--model: vit-h not in {siglip-base-16-224,siglip-so400m-14-384,vit-large-14-224}" generate --model vit-h -o x)
tessel_cli_test(generate_model_batch_too_large EXPECT --status 2 --absent x
  --stderr "tessel: batch 90 gives 65610 GEMM rows, more than 65535; the largest batch of SigLIP So400m/14 at 384 px is 89\n"
  RUN generate --model siglip-so400m-14-384 --batch 90 -o x)
tessel_cli_test(generate_model_more_layers_than_it_has EXPECT --status 2 --absent layers-case
  --stderr "tessel: --layers: SigLIP Base/16 at 224 px has 12 layers, not 13\n"
  RUN generate --model siglip-base-16-224 --layers 13 -o layers-case)
# A model that does not fit is a problem of a well-formed input: exit 1, no files.
tessel_cli_test(generate_model_does_not_fit EXPECT --status 1 --absent vit-case
  --stderr "tessel: ViT-L/14 at 224 px with f16 weights at batch 1 does not fit tile memory: 1350 of 1472 tiles overflow; the worst: tile 1 by 147456 bytes, tile 2 by 147456 bytes, tile 3 by 147456 bytes, tile 4 by 147456 bytes, tile 5 by 147456 bytes\n"
  RUN generate --model vit-large-14-224 -o vit-case)
tessel_cli_usage_error(place_data_alignment_power_of_two
  "--data-alignment: expected a power of two from 1 to 2147483648, found 3"
  place ${inputs}/overlap.json --data-alignment 3)
tessel_cli_usage_error(place_data_alignment_zero "--data-alignment: expected a power of two from 1 to 2147483648, found 0"
  place ${inputs}/overlap.json --data-alignment 0)
tessel_cli_usage_error(place_code_bytes_past_32_bits
  "--code-bytes: expected an integer from 0 to 4294967295, found 4294967296"
  place ${inputs}/overlap.json --code-bytes 4294967296)
tessel_cli_usage_error(place_runtime_end_in_tile_memory
  "--runtime-end: expected an address from 0x0 to 0xe8000, found 0x100000"
  place ${inputs}/overlap.json --runtime-end 0x100000)
tessel_cli_usage_error(decode_clock_nonzero "--clock-hz: expected an integer from 1 to ${u64_max}, found 0"
  decode ${inputs}/overflowing-layout.json ${inputs}/seven.bin --clock-hz 0 -o zero-clock-decoded.json)
tessel_cli_usage_error(profile_output_offset_multiple_of_8
  "--output-offset: expected a multiple of 8 from 0 to 18446744073709551608, found 4"
  profile ${inputs}/overlap.json ${inputs}/overlap.json --output-offset 4)

# validate
tessel_cli_test(validate REQUIRES cli_case
  EXPECT --stdout "case/graph.json: valid, 72 allocations on 8 tiles over 4 phases\n" RUN validate case/graph.json)
tessel_cli_test(validate_finds_overlap EXPECT --status 1
  --stdout "${inputs}/overlap.json: SRAM allocation failed: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: 0x60800..0x61800 at phases 2..6 and 0x60000..0x61000 at phases 0..4\n"
  RUN validate ${inputs}/overlap.json)
tessel_cli_test(validate_all_groups_by_tile EXPECT --status 1
  --stdout "${inputs}/overlap.json: 1 problem\ntile 0:\n  overlap: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: 0x60800..0x61800 at phases 2..6 and 0x60000..0x61000 at phases 0..4\n"
  RUN validate ${inputs}/overlap.json --all --threads 2)
tessel_cli_test(validate_all_of_a_valid_graph REQUIRES cli_case
  EXPECT --stdout "case/graph.json: valid, 72 allocations on 8 tiles over 4 phases\n" RUN validate case/graph.json --all --limit 5)
tessel_cli_test(validate_missing_file EXPECT --status 2
  --stderr "tessel: cannot read missing.json: No such file or directory\n" RUN validate missing.json)
tessel_cli_test(validate_truncated_json EXPECT --status 2
  --stderr "tessel: ${inputs}/truncated.json: not valid JSON: the document ends early\n"
  RUN validate ${inputs}/truncated.json)
tessel_cli_test(validate_wrong_kind REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/layout.json: /kind: expected \"executable_graph\", found \"profile_layout\"\n"
  RUN validate case/layout.json)
tessel_cli_test(validate_not_json EXPECT --status 2
  --stderr "tessel: ${inputs}/not-json.json: not valid JSON: 1:10 (byte 9): expected a value, found 'N'\n"
  RUN validate ${inputs}/not-json.json)
tessel_cli_test(validate_out_of_range EXPECT --status 2
  --stderr "tessel: ${inputs}/tile_out_of_range.json: /schedule/allocations/1/tile: expected an integer from 0 to 65535, found 70000\n"
  RUN validate ${inputs}/tile_out_of_range.json)

# References and limits: validate reports every problem (exit 1), every
# other subcommand refuses the input with its first problem (exit 2).
set(meaningless "${inputs}/meaningless.json")
tessel_cli_test(validate_all_reports_references_and_limits EXPECT --status 1
  --stdout "${meaningless}: 10 problems
references and limits:
  /schedule/phases/0/transfers/0/source_tile: tile 9 is outside the 2-tile schedule
  /schedule/phases/1/commands/0/tile: tile 3 is outside the 2-tile schedule
  /schedule/allocations/1/tile: tile 5 is outside the 2-tile schedule
  /schedule/allocations/2/address: bytes [0x1000, 0x1040) lie outside tile memory [0x4c000, 0xe8000)
  /schedule/allocations/3/live_until: lifetime [2, 1) ends before it starts
  /schedule/allocations/4/live_until: lifetime [1, 9) lies past the last phase of the 3-phase schedule
  /schedule/allocations/5/kind/phase: phase 1 is a compute phase; staging is delivered by exchange phases
  /schedule/allocations/6/kind/phase: phase 7 is not a phase of the 3-phase schedule
  /initial_buffers/0/address: bytes [0xfffffffc, 0x100000000) lie outside tile memory [0x4c000, 0xe8000)
  /host_inputs/0/slices/0/tile: physical tile 5000 is not a tile of the 1472-tile machine
"
  RUN validate ${meaningless} --all)
tessel_cli_test(validate_limit_counts_references_and_limits EXPECT --status 1
  --stdout "${meaningless}: 2 problems (the limit; there may be more)
references and limits:
  /schedule/phases/0/transfers/0/source_tile: tile 9 is outside the 2-tile schedule
  /schedule/phases/1/commands/0/tile: tile 3 is outside the 2-tile schedule
"
  RUN validate ${meaningless} --limit 2)
tessel_cli_test(validate_reports_the_first_reference EXPECT --status 1
  --stdout "${meaningless}: /schedule/phases/0/transfers/0/source_tile: tile 9 is outside the 2-tile schedule\n"
  RUN validate ${meaningless})
foreach(command stats memory-map place)
  tessel_cli_test(${command}_refuses_a_meaningless_plan EXPECT --status 2 --stdout= --absent refused.out
    --stderr "tessel: ${meaningless}: /schedule/phases/0/transfers/0/source_tile: tile 9 is outside the 2-tile schedule\n"
    RUN ${command} ${meaningless} -o refused.out)
endforeach()
tessel_cli_test(profile_refuses_programs_that_do_not_match EXPECT --status 2 --stdout=
  --stderr "tessel: ${inputs}/unmatched_programs.json: /programs/0/steps/1: tile 0 step 1 computes op 999999 in compute phase 1, which runs op 0\n"
  RUN profile ${inputs}/two_tiles.json ${inputs}/unmatched_programs.json)
tessel_cli_test(profile_refuses_a_tile_without_a_program EXPECT --status 2 --stdout=
  --stderr "tessel: ${inputs}/one_program.json: /programs: tile 1 of the 2-tile schedule has no program\n"
  RUN profile ${inputs}/two_tiles.json ${inputs}/one_program.json)
tessel_cli_test(trace_refuses_a_tile_off_the_machine EXPECT --status 2 --stdout=
  --stderr "tessel: ${inputs}/far_tile_report.json: /tiles/0/physical_tile: physical tile 4294967295 is not a tile of the 1472-tile machine\n"
  RUN trace ${inputs}/far_tile_report.json)

# Of two inputs, the error names the one at fault, whichever it is.
tessel_cli_test(decode_missing_result REQUIRES cli_case EXPECT --status 2 --stdout=
  --stderr "tessel: cannot read missing.bin: No such file or directory\n" RUN decode case/layout.json missing.bin)
tessel_cli_test(trace_refuses_a_meaningless_graph REQUIRES cli_report EXPECT --status 2 --stdout=
  --stderr "tessel: ${meaningless}: /schedule/phases/0/transfers/0/source_tile: tile 9 is outside the 2-tile schedule\n"
  RUN trace report.json --graph ${meaningless})
tessel_cli_test(trace_missing_graph REQUIRES cli_report EXPECT --status 2 --stdout=
  --stderr "tessel: cannot read missing.json: No such file or directory\n" RUN trace report.json --graph missing.json)
tessel_cli_test(profile_wrong_kind_of_programs REQUIRES cli_case EXPECT --status 2 --stdout=
  --stderr "tessel: case/layout.json: /kind: expected \"tile_programs\", found \"profile_layout\"\n"
  RUN profile case/graph.json case/layout.json)
tessel_cli_test(summary_wrong_kind REQUIRES cli_case EXPECT --status 2 --stdout=
  --stderr "tessel: case/graph.json: /kind: expected \"profile_report\", found \"executable_graph\"\n"
  RUN summary case/graph.json)

# place
tessel_cli_test(place REQUIRES cli_case
  EXPECT --stdout-match "^tile 0: code .0x58000, 0x68000., data .0x4c018, 0x4d018.\n(.|\n)*^relocated 32 transient allocations\n  tensor 1 on tile 0: .0x60000, 0x61000. -> 0x88000\n"
    --kind placed.json=executable_graph
  RUN place case/graph.json --relocated placed.json)
tessel_cli_test(place_relocated_graph_is_valid REQUIRES cli_case
  EXPECT --stdout-match "^relocated-graph.json: valid, 72 allocations"
  RUN validate relocated-graph.json)
tessel_cli_test(place_writes_relocated_graph FIXTURE cli_relocated REQUIRES cli_case
  EXPECT --kind relocated-graph.json=executable_graph RUN place case/graph.json -o placement.txt --relocated relocated-graph.json)
set_tests_properties(cli:place_relocated_graph_is_valid PROPERTIES FIXTURES_REQUIRED "cli_work;cli_relocated")
tessel_cli_test(place_cannot_fit EXPECT --status 1
  --stderr "tessel: ${inputs}/overlap.json: no tile 0 tile-memory interval can hold 1048576 bytes of executable code: 163840 executable bytes free, 163840-byte largest gap\n"
  RUN place ${inputs}/overlap.json --code-bytes 1048576)
tessel_cli_test(place_wrong_kind REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/programs.json: /kind: expected \"executable_graph\", found \"tile_programs\"\n"
  RUN place case/programs.json)

# decode
tessel_cli_test(decode FIXTURE cli_report REQUIRES cli_case EXPECT --stderr= --kind report.json=profile_report
  RUN decode case/layout.json case/host-result.bin -o report.json)
tessel_cli_test(decode_to_stdout REQUIRES cli_case EXPECT --stdout-match "^  \"kind\": \"profile_report\",\n  \"version\": 2,\n  \"clock_hz\": 1000,\n"
  RUN decode case/layout.json case/host-result.bin --clock-hz 1000)
tessel_cli_test(decode_short_result REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: ${inputs}/short-result.bin: profile output offset exceeds host result: the profile area starts at byte 256, the host result holds 4 bytes\n"
  RUN decode case/layout.json ${inputs}/short-result.bin)
tessel_cli_test(decode_blames_an_impossible_layout EXPECT --status 2
  --stderr "tessel: ${inputs}/overflowing-layout.json: profile tile range exceeds host result: tile 0 of the layout (physical tile 0) takes 8 bytes from byte 18446744073709551615 of the profile area, ending past 2^64; the host result holds 4 bytes\n"
  RUN decode ${inputs}/overflowing-layout.json ${inputs}/short-result.bin)
tessel_cli_test(decode_wrong_kind REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/graph.json: /kind: expected \"profile_layout\", found \"executable_graph\"\n"
  RUN decode case/graph.json case/host-result.bin)

# memory-map
tessel_cli_test(memory_map_html REQUIRES cli_case
  EXPECT --stderr= --contains "board.html=^<!DOCTYPE html>" --contains "board.html=<rect class=\"tile\""
  RUN memory-map case/graph.json --format html --tile 3 -o board.html)
tessel_cli_test(memory_map_svg REQUIRES cli_case
  EXPECT --xml tile.svg --contains "tile.svg=<rect class=\"region\"" RUN memory-map case/graph.json --format svg --tile 3 -o tile.svg)
# One tile's views span the addresses in use unless --whole-memory asks for all of tile memory.
tessel_cli_test(memory_map_svg_spans_used_addresses REQUIRES cli_case
  EXPECT --stdout-match "^(?![\\s\\S]*<title>interleaved)<svg" RUN memory-map case/graph.json --format svg --tile 3)
tessel_cli_test(memory_map_svg_whole_memory REQUIRES cli_case
  EXPECT --stdout-match "<title>ordinary low \\[0x4c000, 0x80000\\)</title>(.|\n)*<title>interleaved \\[0x80000, 0x88000\\)"
  RUN memory-map case/graph.json --format svg --tile 3 --whole-memory)
tessel_cli_test(memory_map_text REQUIRES cli_case
  EXPECT --stdout-match "^tile 3 \\(physical 66\\): 10 regions, peak 15360 bytes at phase 1\n(.|\n)*^0x60000 \\| " RUN memory-map case/graph.json --tile 3)
tessel_cli_test(memory_map_json REQUIRES cli_case
  EXPECT --kind memory.json=memory_profile RUN memory-map case/graph.json --format json -o memory.json)
tessel_cli_test(memory_map_tile_not_in_map REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: tile 8 is not in the memory map\n" RUN memory-map case/graph.json --format svg --tile 8)
tessel_cli_test(memory_map_html_tile_not_in_map REQUIRES cli_case EXPECT --status 2 --absent board-8.html
  --stderr "tessel: tile 8 is not in the memory map\n" RUN memory-map case/graph.json --format html --tile 8 -o board-8.html)
tessel_cli_test(memory_map_unknown_format REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: --format: png not in {text,json,svg,html}\n${usage}"
  RUN memory-map case/graph.json --format png)

# stats
tessel_cli_test(stats REQUIRES cli_case EXPECT --stdout-match "^8 tiles, 638976 bytes of tile memory each from 0x4c000\npeak live bytes: max 15360 " RUN stats case/graph.json)
# One tile: its live bytes in every phase, or what is live at its peak.
tessel_cli_test(stats_tile REQUIRES cli_case EXPECT --stdout-match "headroom 623616 bytes \\(97.6%\\); largest free run 483328 bytes at \\[0x72000, 0xe8000\\)\n\nlive bytes by phase \\(5 steps\\):\n +phases +bytes +use\n +\\[0, 1\\) +9216 +1.4%\n +\\[1, 2\\) +15360 +2.4%  peak\n(.|\n)* +\\[4, end\\) +8192 +1.3%\n\\Z"
  RUN stats case/graph.json --tile 3)
tessel_cli_test(stats_at_peak REQUIRES cli_case EXPECT --stdout "tile 3 (physical 66, row 1, column 2), 10 regions
peak 15360 bytes (2.4% of 638976) at phase 1
headroom 623616 bytes (97.6%); largest free run 483328 bytes at [0x72000, 0xe8000)

live at phase 1, largest first (5 regions):
     bytes  share  category          tensor  addresses              phases       name
      8192  53.3%  home                  58  [0x70000, 0x72000)     [0, end)     weights
      4096  26.7%  home                  10  [0x60000, 0x61000)     [1, 3)       GEMM accumulator block (0, 3)
      2048  13.3%  home                  12  [0x63000, 0x63800)     [1, 2)       tensor 12 home
      1024   6.7%  exchange_staging       0  [0x62000, 0x62400)     [0, 2)       input
       256   1.7%  home_alias            11  [0x60100, 0x60200)     [1, 2)       tensor 11 alias of 10
"
  RUN stats case/graph.json --tile 3 --at-peak)
tessel_cli_usage_error(stats_at_peak_needs_tile "--at-peak requires --tile" stats case/graph.json --at-peak)
tessel_cli_usage_error(stats_tile_in_range "--tile: expected an integer from 0 to 65535, found 70000"
  stats case/graph.json --tile 70000 --at-peak)
tessel_cli_test(stats_tile_not_in_map REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: tile 8 is not in the memory map\n" RUN stats case/graph.json --tile 8 --at-peak)
tessel_cli_test(stats_wrong_kind REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/layout.json: /kind: expected \"executable_graph\", found \"profile_layout\"\n"
  RUN stats case/layout.json)

# trace, summary
tessel_cli_test(trace FIXTURE cli_trace REQUIRES cli_report
  EXPECT --stderr= --json trace.json --contains "trace.json=\"cat\": ?\"transfer\""
  RUN trace report.json --graph case/graph.json -o trace.json)
# Straight from the run: the bytes of decode then trace, plain and through gzip.
tessel_cli_test(trace_from_run REQUIRES cli_trace EXPECT --stderr= --same run-trace.json=trace.json
  RUN trace --layout case/layout.json --host-result case/host-result.bin --graph case/graph.json -o run-trace.json)
tessel_cli_test(trace_from_run_gzip REQUIRES cli_trace EXPECT --stderr= --gunzip run-trace.json.gz=trace.json
  RUN trace --layout case/layout.json --host-result case/host-result.bin --graph case/graph.json -o run-trace.json.gz)
tessel_cli_test(trace_selects_tiles_and_phases REQUIRES cli_report
  EXPECT --stdout-match "^\\{\"ph\":\"M\",\"ts\":0,\"pid\":0,\"tid\":66,\"name\":\"thread_name\",\"args\":\\{\"name\":\"tile 3 (.|\n)*\"phase\":1,"
  RUN trace report.json --tiles 3 --phases 1)
tessel_cli_test(trace_without_slice_args REQUIRES cli_report
  EXPECT --stdout-match "\n\\{\"ph\":\"X\",\"ts\":[0-9.]+,\"dur\":[0-9.]+,\"pid\":0,\"tid\":66,\"name\":\"[a-z_0-9]+\",\"cat\":\"[a-z]+\"\\},?\n"
  RUN trace report.json --tiles 3 --no-args)
tessel_cli_test(trace_from_run_short_result REQUIRES cli_case EXPECT --status 2 --absent short-trace.json
  --stderr "tessel: ${inputs}/short-result.bin: profile output offset exceeds host result: the profile area starts at byte 256, the host result holds 4 bytes\n"
  RUN trace --layout case/layout.json --host-result ${inputs}/short-result.bin -o short-trace.json)
tessel_cli_test(trace_from_run_blames_an_impossible_layout EXPECT --status 2
  --stderr "tessel: ${inputs}/overflowing-layout.json: profile tile range exceeds host result: tile 0 of the layout (physical tile 0) takes 8 bytes from byte 18446744073709551615 of the profile area, ending past 2^64; the host result holds 4 bytes\n"
  RUN trace --layout ${inputs}/overflowing-layout.json --host-result ${inputs}/short-result.bin)
# Usage errors of the two forms and the selections.
set(number_list "expected numbers and ranges from 0 to")
foreach(case
    "descending_range|--tiles: ${number_list} 65535 such as 0-15,40, found 15-0|report.json;--tiles;0-3,15-0"
    "empty_item|--tiles: ${number_list} 65535 such as 0-15,40, found 1,,2|report.json;--tiles;1,,2"
    "tile_past_16_bits|--tiles: ${number_list} 65535 such as 0-15,40, found 65536|report.json;--tiles;65536"
    "phase_not_a_number|--phases: ${number_list} 4294967295 such as 0-15,40, found 0x10|report.json;--phases;0x10"
    "no_input|a REPORT or --layout is required|"
    "layout_without_result|--layout requires --host-result|--layout;case/layout.json"
    "clock_without_layout|--clock-hz requires --layout|report.json;--clock-hz;1000"
    "report_and_layout|--layout excludes REPORT|report.json;--layout;case/layout.json;--host-result;case/host-result.bin")
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 label)
  list(GET fields 1 message)
  list(SUBLIST fields 2 -1 arguments)
  tessel_cli_usage_error(trace_${label} "${message}" trace ${arguments})
endforeach()
# decode refuses a zero clock, so the report with one is a fixed input.
add_test(NAME cli:zero_clock_report COMMAND ${CMAKE_COMMAND} -E copy ${inputs}/zero-clock.json zero-clock.json
  WORKING_DIRECTORY ${work})
set_tests_properties(cli:zero_clock_report PROPERTIES FIXTURES_SETUP cli_zero_clock_report FIXTURES_REQUIRED cli_work)
tessel_cli_test(trace_zero_clock REQUIRES cli_zero_clock_report EXPECT --status 2
  --stderr "tessel: zero-clock.json: /clock_hz: profile clock rate is zero\n"
  RUN trace zero-clock.json)
tessel_cli_test(trace_zero_clock_leaves_no_file REQUIRES cli_zero_clock_report EXPECT --status 2 --absent zero-clock-trace.json
  --stderr "tessel: zero-clock.json: /clock_hz: profile clock rate is zero\n"
  RUN trace zero-clock.json -o zero-clock-trace.json)
tessel_cli_test(trace_unwritable_output REQUIRES cli_report EXPECT --status 2
  --stderr "tessel: cannot write no-such-directory/trace.json: No such file or directory\n"
  RUN trace report.json -o no-such-directory/trace.json)
tessel_cli_test(trace_wrong_kind REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/graph.json: /kind: expected \"profile_report\", found \"executable_graph\"\n"
  RUN trace case/graph.json)
tessel_cli_test(summary REQUIRES cli_report EXPECT --stdout-match "^kernels \\(4 rows(.|\n)*^semantic regions \\(1 rows(.|\n)*^tiles \\(8 rows" RUN summary report.json)
tessel_cli_test(summary_zero_clock REQUIRES cli_zero_clock_report EXPECT --status 2
  --stderr "tessel: zero-clock.json: /clock_hz: profile clock rate is zero\n" RUN summary zero-clock.json)

# profile
tessel_cli_test(profile REQUIRES cli_case
  EXPECT --stderr "8 profiled tiles, 256 bytes of profile area, 256 bytes of host result\n" --kind phase-layout.json=profile_layout
  RUN profile case/graph.json case/programs.json --granularity phase -o phase-layout.json)
tessel_cli_test(profile_unknown_granularity REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: --granularity: frame not in {graph,phase,step}\n${usage}"
  RUN profile case/graph.json case/programs.json --granularity frame)

# f143
tessel_cli_test(f143_encode FIXTURE cli_f143 EXPECT --stderr= --same ${inputs}/values.f143=values.f143
  RUN f143 encode --block 8 ${inputs}/values.f32 values.f143)
tessel_cli_test(f143_decode_gives_back_exact_values REQUIRES cli_f143 EXPECT --same ${inputs}/values.f32=values.back.f32
  RUN f143 decode --block 8 values.f143 values.back.f32)
tessel_cli_test(f143_decode_takes_the_block_size_from_the_header EXPECT --same ${inputs}/values.f32=values.header.f32
  RUN f143 decode ${inputs}/values.f143 values.header.f32)
tessel_cli_test(f143_decode_headerless_with_raw EXPECT --same ${inputs}/values.f32=values.raw.f32
  RUN f143 decode --raw --block 8 ${inputs}/values-headerless.f143 values.raw.f32)
tessel_cli_test(f143_encode_raw_writes_no_header EXPECT --same ${inputs}/values-headerless.f143=values.raw.f143
  RUN f143 encode --raw --block 8 ${inputs}/values.f32 values.raw.f143)
tessel_cli_test(f143_encode_empty FIXTURE cli_f143_empty EXPECT --stderr= RUN f143 encode ${inputs}/empty.f32 empty.f143)
tessel_cli_test(f143_decode_empty REQUIRES cli_f143_empty EXPECT --same ${inputs}/empty.f32=empty.back.f32
  RUN f143 decode empty.f143 empty.back.f32)
tessel_cli_test(f143_decode_truncated EXPECT --status 2 --absent truncated.f32
  --stderr "tessel: ${inputs}/truncated.f143: ends early: the header gives 40 values in blocks of 8, which take 45 bytes after it, found 26\n"
  RUN f143 decode ${inputs}/truncated.f143 truncated.f32)
tessel_cli_test(f143_decode_bytes_after_the_last_block EXPECT --status 2
  --stderr "tessel: ${inputs}/values-extra-byte.f143: bytes after the last block the header gives: 1\n"
  RUN f143 decode ${inputs}/values-extra-byte.f143 out.f32)
tessel_cli_test(f143_decode_cut_in_header EXPECT --status 2
  --stderr "tessel: ${inputs}/cut-in-header.f143: ends early: 10 bytes, the f143 header alone takes 24\n"
  RUN f143 decode ${inputs}/cut-in-header.f143 out.f32)
tessel_cli_test(f143_decode_empty_file_has_no_header EXPECT --status 2
  --stderr "tessel: ${inputs}/empty.f32: empty, without even the f143 header\n"
  RUN f143 decode ${inputs}/empty.f32 out.f32)
tessel_cli_test(f143_decode_headerless_needs_raw EXPECT --status 2
  --stderr "tessel: ${inputs}/values-headerless.f143: not an f143 file (no header); read a headerless file with --raw --block N\n"
  RUN f143 decode ${inputs}/values-headerless.f143 out.f32)
tessel_cli_test(f143_decode_later_version EXPECT --status 2 --absent out-version.f32
  --stderr "tessel: ${inputs}/version-2.f143: f143 file version 2, this tool reads version 1\n"
  RUN f143 decode ${inputs}/version-2.f143 out-version.f32)
tessel_cli_test(f143_decode_block_differs_from_header EXPECT --status 2
  --stderr "tessel: ${inputs}/values.f143: the header gives blocks of 8 values, --block 4\n"
  RUN f143 decode --block 4 ${inputs}/values.f143 out.f32)
tessel_cli_test(f143_encode_partial_float EXPECT --status 2
  --stderr "tessel: ${inputs}/seven.bin: 7 bytes is not a whole number of 4-byte floats\n"
  RUN f143 encode ${inputs}/seven.bin out.f143)
tessel_cli_test(f143_decode_scale_without_values EXPECT --status 2
  --stderr "tessel: ${inputs}/seven.bin: the last block has a scale byte and no values\n"
  RUN f143 decode --raw --block 2 ${inputs}/seven.bin out.f32)
tessel_cli_test(f143_block_in_range EXPECT --status 2
  --stderr "tessel: --block: expected an integer from 1 to 16777216, found 0\n${usage}"
  RUN f143 encode --block 0 ${inputs}/values.f32 out.f143)

# --format json: each report is a document of its kind, on stdout, that
# the kind's JSON Schema accepts, with the key facts of the case in it.
# tessel_cli_json(NAME KIND STATUS REGEX ARGS...)
function(tessel_cli_json name kind status regex)
  tessel_cli_test(json_${name} REQUIRES cli_case cli_report cli_relocated
    EXPECT --status ${status} --schema=-=${schemas}/${kind}.schema.json --stdout-match ${regex} RUN ${ARGN} --format json)
endfunction()
tessel_cli_json(validate_valid validation_report 0 "\"valid\": true,\n  \"limited\": false,\n  \"tile_count\": 8,"
  validate case/graph.json)
tessel_cli_json(validate_overlap validation_report 1
  "\"problems\": \\[\n    {\"kind\": \"overlap\", \"path\": \"\", \"tile\": 0, \"allocations\": \\[{\"position\": 1, \"tensor\": 2, \"kind\": {\"type\": \"home\"}, \"address\": 395264, \"end\": 399360, \"live_from\": 2, \"live_until\": 6}, {\"position\": 0,"
  validate ${inputs}/overlap.json)
tessel_cli_json(validate_limit validation_report 1 "\"limited\": true,(.|\n)*\"kind\": \"reference\", \"path\": \"/schedule/phases/1/commands/0/tile\", \"tile\": null, \"allocations\": \\[\\], \"message\": \"tile 3 is outside the 2-tile schedule\"}\n  \\]"
  validate ${meaningless} --limit 2)
tessel_cli_json(stats memory_statistics 0 "\"threshold_percent\": 90,(.|\n)*\"top_tiles\": \\[\n    0,\n    1,\n    2\n  \\]," stats case/graph.json --sort logical_tile --top 3)
# The one tile alone, with every region live at its peak.
tessel_cli_json(stats_at_peak memory_statistics 0 "\"tiles\": \\[\n    {\"logical_tile\": 3, [^\n]*\"live_bytes\": \\[\\[0, 9216\\], \\[1, 15360\\], [^\n]*\"largest_at_peak\": \\[({[^}]*}(, )?){5}\\]}\n  \\],"
  stats case/graph.json --tile 3 --at-peak)
tessel_cli_json(summary profile_summary 0 "\"kernels\": \\[\n    {[^\n]*}\n  \\],\n  \"tiles\": \\[\n    {[^\n]*}\n  \\]," summary report.json --top 1)
tessel_cli_json(place tile_placement 0 "\"relocations\": \\[\n    {\"tensor\": 1, \"tile\": 0, \"old_start\": 393216, \"old_end\": 397312, \"new_start\": 557056}" place case/graph.json)
tessel_cli_json(diff_graphs graph_diff 0 "\"allocations_before\": 72,\n  \"allocations_after\": 72,(.|\n)*\"threshold_failures\": \\[\\]" diff case/graph.json relocated-graph.json)
tessel_cli_json(diff_graphs_past_threshold graph_diff 1 "\"threshold_failures\": \\[\n    \"peak>\\+5%: tile 0 peak live bytes 6144 -> 8192 \\(\\+33.33%\\)\"\n  \\]"
  diff ${inputs}/overlap.json ${inputs}/two_homes.json --fail-if peak>+5%)
tessel_cli_json(diff_reports profile_diff 0 "\"samples_matched\": 48,\n  \"samples_before_only\": 0," diff report.json report.json)
tessel_cli_json(diff_reports_changed profile_diff 1 "\"largest_sample_changes\": \\[\n    {\"physical_tile\": 0, \"index\": 1, \"operation\": \"gemm\", \"before\": 200, \"after\": 300, \"change\": 100}"
  diff ${inputs}/report_before.json ${inputs}/report_after.json --fail-if time>+10%)
# One tile of the memory profile: the document holds it and no other.
tessel_cli_json(memory_map_one_tile memory_profile 0 "\\A(?![\\s\\S]*\"logical_tile\"[\\s\\S]*\"logical_tile\")[\\s\\S]*\"logical_tile\": 3,"
  memory-map case/graph.json --tile 3)
tessel_cli_test(memory_map_json_tile_not_in_map REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: tile 8 is not in the memory map\n" RUN memory-map case/graph.json --format json --tile 8)

# Tables cut and sorted: the title says so, and a line says what was left out.
tessel_cli_test(summary_top_sorted REQUIRES cli_report
  EXPECT --stdout-match "^kernels \\(2 of 4 rows, by cycles; share of (.|\n)*^\\.\\.\\. 2 more rows \\(--top 0 shows all\\)\n\n(.|\n)*^tiles \\(2 of 8 rows, by cycles\\)\n"
  RUN summary report.json --top 2 --sort cycles)
tessel_cli_usage_error(summary_unknown_sort "--sort: busy not in {table,cycles,samples,name}" summary report.json --sort busy)
tessel_cli_usage_error(stats_unknown_sort
  "--sort: peak not in {peak_bytes,high_water,fragmentation,largest_free_block,region_count,logical_tile}"
  stats case/graph.json --sort peak)

# diff: text, thresholds (exit 1, each tile or kernel past one on stderr) and
# what it refuses (exit 2).
tessel_cli_test(diff_graphs EXPECT --status 1
  --stderr "tessel: peak>+5%: tile 0 peak live bytes 6144 -> 8192 (+33.33%)\n"
  --stdout "allocations: 2 -> 2 (0 added, 0 removed, 1 moved)
peak live bytes: 1 of 1 tiles changed, highest 6144 -> 8192 (+2048, +33.33%)
  tile 0: 6144 -> 8192 (+2048, +33.33%)
moved:
  tensor 2 on tile 0 (home): [0x60800, 0x61800) phases 2 to 6 -> [0x61000, 0x62000) phases 2 to 6
problems: 0 new, 1 fixed
fixed:
  tile 0: live tensors 2 (Home; ) and 1 (Home; ) overlap on tile 0: 0x60800..0x61800 at phases 2..6 and 0x60000..0x61000 at phases 0..4
"
  RUN diff ${inputs}/overlap.json ${inputs}/two_homes.json --fail-if peak>+5% --fail-if peak>+50%)
tessel_cli_test(diff_graphs_within_threshold EXPECT --stderr= --stdout-match "^problems: 1 new, 0 fixed\nnew:\n  tile 0: live"
  RUN diff ${inputs}/two_homes.json ${inputs}/overlap.json --fail-if peak>+0%)
tessel_cli_test(diff_reports EXPECT --status 1
  --stderr "tessel: time>99: kernel gemm 200 -> 300 cycles (+50.00%)\n"
  --stdout "kernel total cycles: 1 of 2 rows changed
  kernel gemm: 200 -> 300 (+100, +50.00%)
tile span cycles: 1 of 1 tiles changed
  physical tile 0: 300 -> 400 (+100, +33.33%)
samples: 2 matched, 0 before only, 0 after only
largest sample changes:
  physical tile 0 sample 1 (gemm): 200 -> 300 (+100, +50.00%)
"
  RUN diff ${inputs}/report_before.json ${inputs}/report_after.json --fail-if time>99 --fail-if time>+50%)
set(threshold_syntax "expected METRIC>CHANGE such as peak>+5% or time>+10%, found")
foreach(bad "peak" "peak>" "peak>5x" "peak>+-5%" "peak>.5%" "peak>1e3" "peak>inf")
  string(MAKE_C_IDENTIFIER "${bad}" label)
  tessel_cli_usage_error(diff_threshold_syntax_${label} "--fail-if: ${threshold_syntax} '${bad}'"
    diff ${inputs}/overlap.json ${inputs}/two_homes.json --fail-if ${bad})
endforeach()
tessel_cli_usage_error(diff_threshold_unknown_metric "--fail-if: unknown metric 'memory' in 'memory>5%': expected peak or time"
  diff ${inputs}/overlap.json ${inputs}/two_homes.json --fail-if memory>5%)
tessel_cli_test(diff_threshold_of_the_other_kind EXPECT --status 2 --stdout=
  --stderr "tessel: --fail-if time>+10%: time compares profile reports; ${inputs}/overlap.json and ${inputs}/two_homes.json are executable graphs\n"
  RUN diff ${inputs}/overlap.json ${inputs}/two_homes.json --fail-if time>+10%)
tessel_cli_test(diff_two_kinds EXPECT --status 2 --stdout=
  --stderr "tessel: ${inputs}/overlap.json is of kind \"executable_graph\" and ${inputs}/report_after.json of kind \"profile_report\": diff compares two of one kind\n"
  RUN diff ${inputs}/overlap.json ${inputs}/report_after.json)
tessel_cli_test(diff_neither_kind REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/layout.json: /kind: expected \"executable_graph\" or \"profile_report\", found \"profile_layout\"\n"
  RUN diff case/layout.json case/graph.json)
tessel_cli_test(diff_broken_report EXPECT --status 2
  --stderr "tessel: ${inputs}/far_tile_report.json: /tiles/0/physical_tile: physical tile 4294967295 is not a tile of the 1472-tile machine\n"
  RUN diff ${inputs}/report_before.json ${inputs}/far_tile_report.json)
tessel_cli_test(diff_meaningless_graph EXPECT --status 2
  --stderr "tessel: ${meaningless}: /schedule/phases/0/transfers/0/source_tile: tile 9 is outside the 2-tile schedule\n"
  RUN diff ${inputs}/overlap.json ${meaningless})
# A document that reads as neither kind is blamed in the words of the reader
# that got furthest: a graph with a bad field gets the graph reader's error,
# not the report reader's complaint about its kind.
tessel_cli_test(diff_graph_with_a_bad_field EXPECT --status 2 --stdout=
  --stderr "tessel: ${inputs}/tile_out_of_range.json: /schedule/allocations/1/tile: expected an integer from 0 to 65535, found 70000\n"
  RUN diff ${inputs}/tile_out_of_range.json ${inputs}/overlap.json)
tessel_cli_test(diff_not_json EXPECT --status 2 --stdout=
  --stderr "tessel: ${inputs}/not-json.json: not valid JSON: 1:10 (byte 9): expected a value, found 'N'\n"
  RUN diff ${inputs}/overlap.json ${inputs}/not-json.json)
tessel_cli_test(diff_peak_threshold_on_reports EXPECT --status 2 --stdout=
  --stderr "tessel: --fail-if peak>+5%: peak compares executable graphs; ${inputs}/report_before.json and ${inputs}/report_after.json are profile reports\n"
  RUN diff ${inputs}/report_before.json ${inputs}/report_after.json --fail-if peak>+5%)

# Outputs are replaced whole or not at all. A failed run leaves an existing
# output byte for byte as it was and no temporary beside it: one row per
# subcommand, each failing after its input is read.
# tessel_cli_keeps_output(NAME STATUS STDERR ARGS...): the output, OUT in
# ARGS, is kept-NAME/out and holds "kept\n" before the run.
function(tessel_cli_keeps_output name status stderr)
  set(output kept-${name}/out)
  list(TRANSFORM ARGN REPLACE "^OUT$" ${output})
  tessel_cli_test(keeps_output_${name} REQUIRES cli_case cli_zero_clock_report
    EXPECT --setup ${output}=kept\n --unchanged ${output} --no-temporaries kept-${name} --status ${status}
      --stderr ${stderr}
    RUN ${ARGN})
endfunction()
tessel_cli_keeps_output(decode 2 "tessel: ${inputs}/short-result.bin: profile output offset exceeds host result: the profile area starts at byte 256, the host result holds 4 bytes\n"
  decode case/layout.json ${inputs}/short-result.bin -o OUT)
tessel_cli_keeps_output(trace 2 "tessel: zero-clock.json: /clock_hz: profile clock rate is zero\n"
  trace zero-clock.json -o OUT)
tessel_cli_keeps_output(summary 2 "tessel: zero-clock.json: /clock_hz: profile clock rate is zero\n"
  summary zero-clock.json -o OUT)
tessel_cli_keeps_output(place 1 "tessel: ${inputs}/overlap.json: no tile 0 tile-memory interval can hold 1048576 bytes of executable code: 163840 executable bytes free, 163840-byte largest gap\n"
  place ${inputs}/overlap.json --code-bytes 1048576 --relocated OUT)
tessel_cli_keeps_output(memory_map 2 "tessel: tile 8 is not in the memory map\n"
  memory-map case/graph.json --format svg --tile 8 -o OUT)
tessel_cli_keeps_output(stats 2 "tessel: ${inputs}/truncated.json: not valid JSON: the document ends early\n"
  stats ${inputs}/truncated.json -o OUT)
tessel_cli_keeps_output(profile 2 "tessel: --output-offset: expected a multiple of 8 from 0 to 18446744073709551608, found 4\n${usage}"
  profile case/graph.json case/programs.json --output-offset 4 -o OUT)
tessel_cli_keeps_output(f143_encode 2 "tessel: ${inputs}/seven.bin: 7 bytes is not a whole number of 4-byte floats\n"
  f143 encode ${inputs}/seven.bin OUT)
tessel_cli_keeps_output(f143_decode 2 "tessel: ${inputs}/seven.bin: the last block has a scale byte and no values\n"
  f143 decode --raw --block 2 ${inputs}/seven.bin OUT)
tessel_cli_keeps_output(place_second_output 2 "tessel: cannot write no-such-directory/placed.json: No such file or directory\n"
  place case/graph.json -o OUT --relocated no-such-directory/placed.json)
# A write that fails (here: past a 1000-byte file size limit) names the
# output and keeps what was there.
function(tessel_cli_write_fails name)
  set(output kept-${name}/out)
  list(TRANSFORM ARGN REPLACE "^OUT$" ${output})
  tessel_cli_test(write_fails_${name} REQUIRES cli_case cli_report
    EXPECT --file-size-limit 1000 --setup ${output}=kept\n --unchanged ${output} --no-temporaries kept-${name}
      --status 2 --stderr "tessel: cannot write ${output}: File too large\n"
    RUN ${ARGN})
endfunction()
tessel_cli_write_fails(trace trace report.json -o OUT)
tessel_cli_write_fails(board memory-map case/graph.json --format html -o OUT)
tessel_cli_write_fails(decode decode case/layout.json case/host-result.bin -o OUT)
tessel_cli_write_fails(relocated place case/graph.json --relocated OUT)
# Nor does a report on standard output go out before the run has succeeded.
tessel_cli_test(no_report_from_failed_run REQUIRES cli_case EXPECT --status 2 --stdout=
  --stderr "tessel: cannot write no-such-directory/placed.json: No such file or directory\n"
  RUN place case/graph.json --relocated no-such-directory/placed.json)
# generate writes four files; the third cannot be made (a directory is in
# its place), so the first two stay as they were.
tessel_cli_test(keeps_output_generate
  EXPECT --setup kept-case/graph.json=kept\n --setup kept-case/programs.json=kept\n --setup-dir kept-case/layout.json
    --unchanged kept-case/graph.json --unchanged kept-case/programs.json --no-temporaries kept-case
    --status 2 --stderr "tessel: cannot write kept-case/layout.json: Is a directory\n"
  RUN generate --tiles 2 --allocations 8 -o kept-case)
# A failed generate removes the directories it made for the case, and only
# those: one that was there before stays.
tessel_cli_test(failed_generate_removes_its_directories
  EXPECT --file-size-limit 1000 --absent made-case --status 2
    --stderr "tessel: cannot write made-case/deeper/graph.json: File too large\n"
  RUN generate --tiles 2 --allocations 8 -o made-case/deeper)
tessel_cli_test(failed_generate_keeps_a_directory_it_did_not_make
  EXPECT --file-size-limit 1000 --setup-dir empty-case --no-temporaries empty-case --absent empty-case/new
    --status 2 --stderr "tessel: cannot write empty-case/new/graph.json: File too large\n"
  RUN generate --tiles 2 --allocations 8 -o empty-case/new/)
tessel_cli_test(generate_directory_under_a_file REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: cannot create directory case/graph.json/new: Not a directory\n"
  RUN generate --tiles 2 --allocations 8 -o case/graph.json/new)
# A result that cannot go to standard output (a pipe nobody reads) is an
# error too.
tessel_cli_test(standard_output_fails REQUIRES cli_case EXPECT --stdout-closed
  --status 2 --stderr "tessel: cannot write to standard output\n" RUN stats case/graph.json)
# Out of memory is a clean exit that writes nothing.
if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  tessel_cli_test(out_of_memory_writes_nothing
    EXPECT --memory-limit 300000000 --setup oom-case/graph.json=kept\n --unchanged oom-case/graph.json
      --no-temporaries oom-case --status 2 --stderr "tessel: out of memory\n"
    RUN generate --allocations 100000000 -o oom-case)
endif()

# A symlink output stays a symlink; the file it names is replaced.
tessel_cli_test(output_through_symlink REQUIRES cli_report
  EXPECT --setup linked/summary.txt=old\n --setup-link linked/link.txt=summary.txt
    --link linked/link.txt=summary.txt --contains "linked/summary.txt=^kernels \\(4 rows" --no-temporaries linked
  RUN summary report.json -o linked/link.txt)

# An output that is one of the inputs, however it is named, is refused
# before anything is read; so are two outputs naming one file.
# tessel_cli_same_file(NAME SETUP STDERR ARGS...)
function(tessel_cli_same_file name setup stderr)
  tessel_cli_test(same_file_${name} REQUIRES cli_case
    EXPECT --setup same.json=kept\n ${setup} --unchanged same.json --status 2 --stderr ${stderr} RUN ${ARGN})
  set_tests_properties(cli:same_file_${name} PROPERTIES RESOURCE_LOCK cli_same_file)
endfunction()
tessel_cli_same_file(spelling "" "tessel: output ./same.json is the same file as input same.json\n"
  trace same.json -o ./same.json)
tessel_cli_same_file(symlink --setup-link=same-link.json=same.json
  "tessel: output same-link.json is the same file as input same.json\n" summary same.json -o same-link.json)
tessel_cli_same_file(hard_link --setup-hardlink=same-hard.json=same.json
  "tessel: output same-hard.json is the same file as input same.json\n" memory-map same.json -o same-hard.json)
tessel_cli_same_file(relocated --setup-hardlink=same-hard.json=same.json
  "tessel: output same-hard.json is the same file as input same.json\n" place same.json --relocated same-hard.json)
tessel_cli_same_file(second_input --setup-dir=same-dir
  "tessel: output same-dir/../same.json is the same file as input same.json\n"
  profile case/graph.json same.json -o same-dir/../same.json)
tessel_cli_same_file(f143 "" "tessel: output same.json is the same file as input ./same.json\n"
  f143 encode ./same.json same.json)
tessel_cli_same_file(two_outputs --setup-link=same-link.json=same.json
  "tessel: outputs same.json and same-link.json are the same file\n"
  place case/graph.json -o same.json --relocated same-link.json)
tessel_cli_test(two_outputs_not_yet_there REQUIRES cli_case
  EXPECT --status 2 --absent new-output.txt --stderr "tessel: outputs new-output.txt and ./new-output.txt are the same file\n"
  RUN place case/graph.json -o new-output.txt --relocated ./new-output.txt)

# Inputs are read up to --max-input-bytes, endless ones included; "-" is
# standard input.
tessel_cli_test(input_limit_endless EXPECT --status 2
  --stderr "tessel: /dev/zero: larger than the 1048576-byte input limit (--max-input-bytes)\n"
  RUN --max-input-bytes 1048576 validate /dev/zero)
tessel_cli_test(input_limit_endless_standard_input EXPECT --stdin /dev/zero --status 2
  --stderr "tessel: -: larger than the 65536-byte input limit (--max-input-bytes)\n"
  RUN trace - --max-input-bytes 65536)
tessel_cli_test(input_limit_regular_file REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/graph.json: larger than the 100-byte input limit (--max-input-bytes)\n"
  RUN --max-input-bytes 100 stats case/graph.json)
tessel_cli_test(standard_input_validate REQUIRES cli_case EXPECT --stdin case/graph.json
  --stdout "-: valid, 72 allocations on 8 tiles over 4 phases\n" RUN validate -)
tessel_cli_test(standard_input_decode REQUIRES cli_case EXPECT --stdin case/host-result.bin --same report.json=stdin-report.json
  RUN decode case/layout.json - -o stdin-report.json)
set_tests_properties(cli:standard_input_decode PROPERTIES FIXTURES_REQUIRED "cli_work;cli_report")
tessel_cli_test(standard_input_f143 REQUIRES cli_f143 EXPECT --stdin ${inputs}/values.f32 --same values.f143=stdin.f143
  RUN f143 encode --block 8 - stdin.f143)
# "-" names standard output for every output; it takes one of them.
tessel_cli_test(standard_output_dash REQUIRES cli_case EXPECT --stdout-match "^  \"kind\": \"executable_graph\",\n  \"version\": 2,"
  RUN place case/graph.json -o /dev/null --relocated -)
tessel_cli_test(standard_output_once REQUIRES cli_case EXPECT --status 2 --stdout=
  --stderr "tessel: standard output (-) can be written only once\n" RUN place case/graph.json --relocated -)
tessel_cli_test(standard_input_once REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: standard input (-) can be read only once\n" RUN profile - - -o never.json)

# A report naming a physical tile past the machine is refused, within bounded memory.
set(memory_limit)
if(NOT CMAKE_CXX_FLAGS MATCHES "sanitize")
  set(memory_limit --memory-limit 1000000000)
endif()
tessel_cli_test(trace_far_physical_tile REQUIRES cli_case
  EXPECT ${memory_limit} --status 2 --stderr "tessel: ${inputs}/far_physical_tile_report.json: /tiles/0/physical_tile: physical tile 4294967295 is not a tile of the 1472-tile machine\n"
  RUN trace ${inputs}/far_physical_tile_report.json --graph case/graph.json -o far-trace.json)

# selfcheck, when the checks are built
if(TESSEL_BUILD_SELFCHECK)
  tessel_cli_test(selfcheck EXPECT --stdout-match "^check result: ok\\. 28 passed; 0 failed$" RUN selfcheck)
  tessel_cli_test(selfcheck_one_check
    EXPECT --stdout "check tests::boundary_profile_reuses_adjacent_timestamps ... ok\n\ncheck result: ok. 1 passed; 0 failed\n"
    RUN selfcheck tests::boundary_profile_reuses_adjacent_timestamps)
else()
  tessel_cli_test(selfcheck_absent EXPECT --status 2
    --stderr "tessel: unknown subcommand 'selfcheck'\n${usage}" RUN selfcheck)
endif()

# The whole machine, as the README's "Try it" runs it: release builds only.
if(CMAKE_BUILD_TYPE STREQUAL "Release")
  tessel_cli_test(whole_machine_generate FIXTURE cli_machine
    EXPECT --kind machine/graph.json=executable_graph RUN --quiet generate -o machine)
  tessel_cli_test(whole_machine_validate REQUIRES cli_machine
    EXPECT --stdout-match "^machine/graph.json: valid, [0-9]+ allocations on 1472 tiles" RUN validate machine/graph.json)
  tessel_cli_test(whole_machine_place REQUIRES cli_machine
    EXPECT --stdout-match "^tile 1471: code" RUN place machine/graph.json -o machine/placement.txt)
  tessel_cli_test(whole_machine_decode REQUIRES cli_machine
    EXPECT --kind machine/report.json=profile_report RUN decode machine/layout.json machine/host-result.bin -o machine/report.json)
  tessel_cli_test(whole_machine_board_page REQUIRES cli_machine
    EXPECT --contains "machine/board.html=<rect class=\"tile\"" RUN memory-map machine/graph.json --format html -o machine/board.html)
  tessel_cli_test(whole_machine_trace REQUIRES cli_machine_report
    EXPECT --json machine/trace.json RUN trace machine/report.json --graph machine/graph.json -o machine/trace.json)
  set_tests_properties(cli:whole_machine_decode PROPERTIES FIXTURES_SETUP cli_machine_report)
  set_tests_properties(cli:whole_machine_generate cli:whole_machine_validate cli:whole_machine_place
    cli:whole_machine_decode cli:whole_machine_board_page cli:whole_machine_trace PROPERTIES LABELS whole-machine)
endif()
