include_guard(GLOBAL)

# quorbit_ring_tone_beside(<test target>)
# The ringer plays quorbit-ring.oga from beside the running executable: put a
# copy of the generated tone beside a test executable, kept up to date.
function(quorbit_ring_tone_beside target)
  get_target_property(tone quorbit_ring_tone RING_TONE_FILE)
  set(copy ${CMAKE_CURRENT_BINARY_DIR}/quorbit-ring.oga)
  add_custom_command(
    OUTPUT ${copy}
    COMMAND ${CMAKE_COMMAND} -E copy ${tone} ${copy}
    DEPENDS ${tone} quorbit_ring_tone
    VERBATIM)
  add_custom_target(${target}_ring_tone DEPENDS ${copy})
  add_dependencies(${target} ${target}_ring_tone)
endfunction()
