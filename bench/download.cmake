# The download benchmark: a driver calling download_artifact, run by
# download_bench.sh against curl on the same nginx.
add_executable(download_bench_driver ${CMAKE_CURRENT_LIST_DIR}/download_bench_driver.cpp)
target_link_libraries(download_bench_driver PRIVATE launcher_download launcher_manifest)

# The speed limit's benchmark: the rate download_artifact gets under a limit,
# run by rate_limit_bench.sh.
add_executable(rate_limit_bench_driver ${CMAKE_CURRENT_LIST_DIR}/rate_limit_bench_driver.cpp)
target_link_libraries(rate_limit_bench_driver PRIVATE launcher_download launcher_manifest)
