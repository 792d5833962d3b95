# The test certificates and keys, made once per build folder by scripts/make-test-certs.
set(VESK_TEST_CERTS_DIR ${CMAKE_BINARY_DIR}/test-certs)
if(NOT TARGET vesk_test_certs)
  add_custom_command(OUTPUT ${VESK_TEST_CERTS_DIR}/bundle.p7b
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/make-test-certs ${VESK_TEST_CERTS_DIR}
    DEPENDS ${PROJECT_SOURCE_DIR}/scripts/make-test-certs
    COMMENT "Making the test certificates")
  add_custom_target(vesk_test_certs DEPENDS ${VESK_TEST_CERTS_DIR}/bundle.p7b)
endif()
