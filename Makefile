# Quick start: `make demo` runs kebo on the bundled sample, `make test` builds and runs every test.
PREFIX ?= /usr/local
JOBS ?= $(shell nproc)
TEST_DIR := build/test
REL_DIR := build/release

.PHONY: all deps deps-build deps-test demo demo-prep test tsan release install bench package clean

all: release

# The packages the builds need, from the one list in tools/install-deps: what is missing is
# installed first (with apt-get; see the script). `make deps` brings everything at once;
# DEPS=no leaves the system as it is.
DEPS ?= yes
deps:
	@tools/install-deps test
deps-build deps-test:
	@[ "$(DEPS)" = no ] || tools/install-deps --lenient $(@:deps-%=%)

release: deps-build
	@cmake -S . -B $(REL_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEBO_TESTS=OFF \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	@cmake --build $(REL_DIR) -j $(JOBS)

demo: release
	@d=$$(mktemp -d /tmp/kebo-demo.XXXXXX) && cp examples/sample/*.dbf "$$d"/ && \
	  echo "kebo demo in $$d" && cd "$$d" && $(CURDIR)/$(REL_DIR)/kebo; \
	  rc=$$?; echo "exit code $$rc; files left in $$d"; exit $$rc

# The chain from an export: kebo-prep makes the tables from the generated tagged example in a
# scratch directory, then kebo runs there.
demo-prep: release
	@d=$$(mktemp -d /tmp/kebo-prep-demo.XXXXXX) && echo "kebo-prep and kebo demo in $$d" && \
	  $(CURDIR)/$(REL_DIR)/kebo-prep --focal WOS:000408000000002 --out "$$d" examples/tagged/export-*.txt && \
	  cd "$$d" && $(CURDIR)/$(REL_DIR)/kebo; \
	  rc=$$?; echo "exit code $$rc; files left in $$d"; exit $$rc

test: deps-test
	@cmake -S . -B $(TEST_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEBO_SANITIZE=ON >/dev/null
	@cmake --build $(TEST_DIR) -j $(JOBS)
	@cd $(TEST_DIR) && ctest --output-on-failure -j $(JOBS)

# The rooms' unit tests under ThreadSanitizer (the copy, the sort, the walk, the sweep and the
# scan of kebo-prep's inputs run on several threads; kebo-batch has a thread per job, and its
# tests run the program, built here with kebo under the same sanitizer); the whole-run tests
# stay with `make test`.
TSAN_DIR := build/tsan
tsan: deps-test
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKEBO_SANITIZE=OFF \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -O1 -g" -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS) --target run_tests tables_tests indices_tests console_tests \
	  prep_tests batch_tests corpus_tests
	@cd $(TSAN_DIR) && for t in run tables indices console prep batch corpus; do \
	  TSAN_OPTIONS=halt_on_error=1 ./$${t}_tests --gtest_brief=1 || exit 1; done

install: release
	@cmake --install $(REL_DIR) --prefix $(PREFIX)

# A Debian package of the release build (binaries and man pages under /usr), left in build/release.
package: release
	@cd $(REL_DIR) && cpack -G DEB

bench: deps-test
	@bench/run

clean:
	rm -rf build
