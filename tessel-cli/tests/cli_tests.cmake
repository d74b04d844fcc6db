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
tessel_cli_test(decode_zero_clock FIXTURE cli_zero_clock_report REQUIRES cli_case
  EXPECT --kind zero-clock.json=profile_report RUN decode case/layout.json case/host-result.bin --clock-hz 0 -o zero-clock.json)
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
tessel_cli_test(profile_misaligned_offset REQUIRES cli_case EXPECT --status 2
  --stderr "tessel: case/programs.json: profile output offset 4 is not a multiple of 8\n"
  RUN profile case/graph.json case/programs.json --output-offset 4)

# f143
tessel_cli_test(f143_encode FIXTURE cli_f143 EXPECT --stderr= RUN f143 encode --block 8 ${inputs}/values.f32 values.f143)
tessel_cli_test(f143_decode_gives_back_exact_values REQUIRES cli_f143 EXPECT --same ${inputs}/values.f32=values.back.f32
  RUN f143 decode --block 8 values.f143 values.back.f32)
tessel_cli_test(f143_encode_partial_float EXPECT --status 2
  --stderr "tessel: ${inputs}/seven.bin: 7 bytes is not a whole number of 4-byte floats\n"
  RUN f143 encode ${inputs}/seven.bin out.f143)
tessel_cli_test(f143_decode_scale_without_values EXPECT --status 2
  --stderr "tessel: ${inputs}/seven.bin: the last block has a scale byte and no values\n"
  RUN f143 decode --block 2 ${inputs}/seven.bin out.f32)
tessel_cli_test(f143_block_in_range EXPECT --status 2
  --stderr "tessel: --block: expected an integer from 1 to 16777216, found 0\n${usage}"
  RUN f143 encode --block 0 ${inputs}/values.f32 out.f143)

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
