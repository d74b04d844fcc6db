# Every subcommand of `tessel` on a small generated case, with its output
# checked, and on bad input with the exact message and exit status. The
# whole-machine run is in the release preset only (label "whole-machine").

set(expect /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/tests/expect.py)
set(inputs ${CMAKE_CURRENT_SOURCE_DIR}/tests/inputs)
set(work ${CMAKE_CURRENT_BINARY_DIR}/cli-test)
set(usage "run 'tessel --help' for usage\n")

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
    profile)
  if(command STREQUAL "selfcheck" AND NOT TESSEL_BUILD_SELFCHECK)
    continue()
  endif()
  string(REPLACE ";" "_" label "${command}")
  tessel_cli_test(help_${label} EXPECT --stdout-match "^example:\n  tessel " RUN ${command} --help)
endforeach()
tessel_cli_test(no_subcommand EXPECT --status 2 --stderr "tessel: a subcommand is required\n${usage}" RUN)
tessel_cli_test(unknown_subcommand EXPECT --status 2
  --stderr "tessel: unknown subcommand 'frobnicate'\n${usage}" RUN frobnicate)

# generate
tessel_cli_test(generate FIXTURE cli_case
  EXPECT --stderr "wrote 8 tiles, 72 allocations, 4 phases to case\n"
    --kind case/graph.json=executable_graph --kind case/programs.json=tile_programs
    --kind case/layout.json=profile_layout
  RUN generate --tiles 8 --allocations 64 --seed 2 -o case)
tessel_cli_test(generate_quiet EXPECT --stderr= RUN --quiet generate --tiles 2 --allocations 8 -o quiet-case)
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
tessel_cli_test(decode_to_stdout REQUIRES cli_case EXPECT --stdout-match "^  \"kind\": \"profile_report\",\n  \"version\": 1,\n  \"clock_hz\": 1000,\n"
  RUN decode case/layout.json case/host-result.bin --clock-hz 1000)
tessel_cli_test(decode_short_result REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: ${inputs}/short-result.bin: profile output offset exceeds host result\n"
  RUN decode case/layout.json ${inputs}/short-result.bin)
tessel_cli_test(decode_blames_an_impossible_layout EXPECT --status 2
  --stderr "tessel: ${inputs}/overflowing-layout.json: profile tile range exceeds host result\n"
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
tessel_cli_test(stats_wrong_kind REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/layout.json: /kind: expected \"executable_graph\", found \"profile_layout\"\n"
  RUN stats case/layout.json)

# trace, summary
tessel_cli_test(trace REQUIRES cli_report
  EXPECT --stderr= --json trace.json --contains "trace.json=\"cat\": ?\"transfer\""
  RUN trace report.json --graph case/graph.json -o trace.json)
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
tessel_cli_keeps_output(decode 2 "tessel: ${inputs}/short-result.bin: profile output offset exceeds host result\n"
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
