// Compiles the shared test headers (test_pch.hpp) once.
