# A container image of the converter:
#
#   docker build -t sketch .
#   docker run --rm --user "$(id -u):$(id -g)" -v "$PWD:/data" sketch \
#     -output out -log-level info doc.sketch
#
# The first stage builds the Debian package from this tree (scripts/setup.sh
# installs what the build needs); the second installs that package, with
# its declared dependencies only, into a slim Debian image whose entry
# point is the program, run as a user without privileges. The image's
# working directory, /data, is where documents and output directories go.
# scripts/test-container.sh checks the same steps without a container
# engine.

FROM debian:bookworm AS build
WORKDIR /src
COPY . .
RUN scripts/setup.sh sketch && cmake --build build --target deb \
  && mkdir /deb && cp build/sketch-converter_*.deb /deb/

FROM debian:bookworm-slim
COPY --from=build /deb/ /tmp/deb/
RUN apt-get update \
  && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends /tmp/deb/*.deb \
  && rm -rf /tmp/deb /var/lib/apt/lists/* \
  && useradd --uid 10001 --user-group --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin sketch \
  && mkdir /data && chown sketch:sketch /data
USER sketch
WORKDIR /data
ENTRYPOINT ["sketch"]
