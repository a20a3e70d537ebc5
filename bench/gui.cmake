if(NOT DUNMARROW_PORTABLE)  # the release build's window opens OpenGL at run time
  # The window's frame time with patch notes of every weight: run
  # bench/notes_frame_bench.sh, which starts Xvfb for the built notes_frame_bench.
  launcher_bench(notes_frame_bench DEPS launcher_gui launcher_news launcher_core)
  # The bare window bench/window_bench.sh holds the launcher's window against.
  launcher_bench(bare_window DEPS launcher_window_toolkit)
endif()
