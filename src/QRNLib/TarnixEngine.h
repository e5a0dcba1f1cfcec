/*
 * TarnixEngine: streams, draws, edits and builds QRN point clouds.
 *
 * The whole interface is this set of C functions. Conventions:
 *  - A cloud is named by an int id; loaders return the id or -1. A call with
 *    an id that no open cloud has does nothing and returns 0 (false).
 *  - Node indices are 0 .. node count - 1 in pre-order. Calls that take one
 *    treat an index outside that range like an unknown id.
 *  - Output arrays are allocated by the caller; the engine never hands
 *    memory across this interface.
 *  - Matrices are 16 doubles, column-major. Boxes are six doubles: min x, y,
 *    z, then max x, y, z.
 *  - Paths are wide strings (UTF-16 on Windows, UTF-32 elsewhere).
 *  - No call throws; failures are reported by the result and a line on
 *    standard output.
 */
#ifndef TARNIX_ENGINE_H
#define TARNIX_ENGINE_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#  if defined(TARNIX_BUILDING)
#    define TARNIX_API __declspec(dllexport)
#  else
#    define TARNIX_API __declspec(dllimport)
#  endif
#else
#  define TARNIX_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Engine start and stop ------------------------------------------- */

/* Makes the engine ready to open clouds, take cameras and draw. Returns 1. */
TARNIX_API int initEngine(void);
/* Closes every cloud and stops the node-loading workers for good: later
 * clouds can be opened but no node data is loaded any more. */
TARNIX_API void shutdownEngine(void);
/* Closes every open cloud and aborts a running upload to the cloud service,
 * returning once the upload has ended. */
TARNIX_API void reset(void);

/* ---- Opening and closing clouds -------------------------------------- */

/* Opens a local QRN file. Returns the new cloud id, or -1 when the engine
 * is not ready or the file is missing, too short or not a valid QRN file.
 * The first cloud opened from a path may write to it; later ones opened
 * from the same path while it is open are read-only. */
TARNIX_API int loadPointCloudFile(const wchar_t* path);
/* Closes the cloud: its queued node jobs are withdrawn, running ones are
 * waited for, and the cache callback hears of every node that leaves the
 * cache. Safe from any thread, also while other threads open, close or
 * stream clouds. */
TARNIX_API void closePointCloud(int cloudId);
/* A disabled cloud is neither drawn, refined nor selectable. */
TARNIX_API void setEnabled(int cloudId, bool enabled);

/* ---- Remote clouds and the cloud service ------------------------------ */

/* Opens a QRN file over HTTP(S): a URL containing "http" that is not on the
 * cloud service's storage host is read with range requests from any web
 * server; anything else (a storage URL, or a bare file name of the logged-in
 * account) is read from the service's storage. Returns the new cloud id, or
 * -1 when the engine is not ready, the source cannot be reached or the file
 * is not a valid QRN file. */
TARNIX_API int loadPointCloudURL(const wchar_t* url);
/* GET path from host (scheme://name[:port]) with a 2-second read timeout.
 * Copies at most 112 bytes of the body of whatever answer arrives into out
 * (not terminated) and returns their count; 0 when no answer came. */
TARNIX_API int getURLData(const char* host, const char* path, char* out);

/* The cloud service. Results: 0 success, 1 rejected credentials, 2 server
 * error, -1 no answer. Texts returned stay valid until the next call of the
 * same function. Call from one thread at a time. */
TARNIX_API int loginCirrupa(const wchar_t* user, const wchar_t* password, int clientIndex);
/* The account's files: for each, "name,last-modified,size," in one text. */
TARNIX_API const wchar_t* listCirrupaFiles(void);
TARNIX_API int64_t getCirrupaStorage(void);
TARNIX_API int64_t getCirrupaStorageLimit(void);
TARNIX_API int64_t getCirrupaTier(void);
TARNIX_API int64_t getCredits(void);
/* E-mails a link to the account's file, valid for duration (the service's
 * unit). */
TARNIX_API void emailCirrupaLink(const wchar_t* file, const wchar_t* email, int duration);
/* 1 when the service deleted the file, else 0. */
TARNIX_API int deleteCirrupaFile(const wchar_t* file);
/* Drops and remakes the connections to the service and its storage, once
 * the reads in flight are done. */
TARNIX_API void resetCirrupaNetwork(void);
/* Uploads the file at path into the logged-in account: files under 5 MiB in
 * one request, larger ones in 5 MiB parts sent in parallel, failed parts
 * retried until all are up or the upload is aborted. Returns 1 when the
 * upload started (it runs in the background), 0 when not logged in, when
 * the file cannot be opened or when an upload is already running. */
TARNIX_API int uploadCirrupaFile(const wchar_t* path);
/* Aborts the running upload: no more parts are sent and the service is
 * asked to drop the parts it has. */
TARNIX_API void abortCirrupaUpload(void);
/* Bytes uploaded / bytes of the upload: 0 before any upload, 1.0 when it has
 * ended (also when the service refused it or it was aborted). */
TARNIX_API float getCirrupaUploadProgress(void);

/* ---- Generative AI ------------------------------------------------------
 * Requests to the generative-AI service (base URL TARNIX_AI_URL, API key
 * TARNIX_AI_KEY; without a key every call fails with -1 and a message).
 * image is a PNG image as Base64 text, text the user's request in UTF-8;
 * both may hold any characters (they are escaped into the JSON request).
 * out receives the answer without a terminating zero; the result is its
 * length, or -1 with a message when no answer came, the service answered
 * another status than 200, the answer has another shape or it does not fit.
 * The calls block until the answer has arrived. */

/* A camera path through the scene as JSON text ({"totalFrames": n,
 * "frames": [...]}). out must hold 1,048,576 bytes: a longer answer gives
 * -1. */
TARNIX_API int CameraPathAI(const char* image, int imageLength, const char* text, int textLength, char* out);
/* As CameraPathAI, filling at most outCapacity bytes (and at most
 * 1,048,576). */
TARNIX_API int CameraPathAIBuffer(const char* image, int imageLength, const char* text, int textLength, char* out,
                                  int outCapacity);
/* A new image as the service's Base64 text. aspectIndex picks the aspect
 * ratio 1:1, 4:3, 16:9, 3:4, 9:16 and sizeIndex the size 1K, 2K, 4K (indices
 * outside are clamped). out must hold 50,331,648 bytes (48 MiB): a longer
 * answer gives -1. */
TARNIX_API int ProcessImageDataAI(const char* image, int imageLength, const char* text, int textLength, char* out,
                                  int aspectIndex, int sizeIndex);
/* As ProcessImageDataAI, filling at most outCapacity bytes (and at most
 * 48 MiB). */
TARNIX_API int ProcessImageDataAIBuffer(const char* image, int imageLength, const char* text, int textLength,
                                        char* out, int outCapacity, int aspectIndex, int sizeIndex);

/* ---- Queries ----------------------------------------------------------- */

/* The root box's two corners in world coordinates (placement and scale
 * applied to each corner). out untouched when not found. */
TARNIX_API void getBoundingBox(int cloudId, double out[6]);
/* The header's box as stored in the file. */
TARNIX_API void getOrigin(int cloudId, double out[6]);
/* Points currently shown, summed over every node. */
TARNIX_API int64_t getPointCount(int cloudId);
TARNIX_API int getNodeCount(int cloudId);
/* The file's encoding version: 17, 18, 20, 21, 30, 31 or 200. */
TARNIX_API int getVersion(int cloudId);
TARNIX_API int getNodePointCount(int cloudId, int nodeIndex);
/* Decodes every point of a node. positions receives 3 doubles per point
 * (cloud coordinates, or world coordinates when toWorld). attributes
 * receives 5 bytes per point (red, green, blue, intensity, class) or, for a
 * splat cloud (versions 21, 31, 200), 56 floats per point. Returns the
 * node's point count, or 0 when not found or when the node's data cannot be
 * read or is damaged. */
TARNIX_API int getNodePoints(double* positions, void* attributes, int cloudId, int nodeIndex, bool toWorld);
/* 3 bytes per node in pre-order: child flags, then the low 16 bits of the
 * node's point count, little-endian. out holds 3 x node count bytes. */
TARNIX_API void getTreeStructure(int cloudId, uint8_t* out);
/* Whether the node's bounding sphere is not wholly outside the frustum of
 * projection x view x placement. */
TARNIX_API bool isNodeInFrustum(int cloudId, int nodeIndex, const double view[16], const double projection[16]);

/* ---- Camera, level of detail and the node cache ---------------------- */

/* Sets the camera that chooses which nodes window `window` needs (view and
 * projection column-major, camera position in world coordinates) and queues
 * a level-of-detail pass; a pass still queued for the window is replaced.
 * orthoFactor scales the pixel size under an orthographic projection (pass
 * 1.0); viewportPixels is the view's width in pixels. With `wait`, returns
 * when the pass has run (when a cloud is open). With `loadAll`, every node in
 * the frustum is kept and loaded. Ignored before initEngine. */
TARNIX_API void setCamera(int window, const double* view, const double* projection, const double* cameraPosition,
                          double orthoFactor, int viewportPixels, bool wait, bool loadAll);
/* Forgets window `window` in every cloud: its nodes are dropped by the next
 * pass of another window unless that window keeps them. */
TARNIX_API void unregisterWindow(int window);

/* Told whenever a node's packed records enter (cached true: data points at
 * pointCount 12-byte point records, followed for a splat cloud by as many
 * 48-byte Gaussian records) or leave the cache (cached false, data null).
 * Positions in the records are 16-bit steps of (node's largest box edge /
 * 65535) from (minX, minY, minZ), the node box minimum in cloud coordinates.
 * The data stays valid until the node is reported with cached false. Called
 * on engine threads. */
typedef void (*TarnixCacheCallback)(bool cached, uint64_t nodeIndex, const void* data, uint32_t pointCount,
                                    double minX, double minY, double minZ);
/* Replaces the cache callback; null keeps the current one. */
TARNIX_API void registerCacheCallback(TarnixCacheCallback callback);

/* ---- Gaussian splat files ------------------------------------------- */

/* Loads a whole splat scene from a file chosen by its first bytes, then by
 * its extension: a PLY file (also the chunk-quantised "compressed PLY"),
 * an SPZ file of version 1 to 4, or a 32-byte-per-splat ".splat" file; a
 * path of no known kind is read as SPZ. pathLength counts the path's
 * characters (-1: null-terminated). Returns the scene's id (1, 2, ...), or -1 when the file
 * cannot be read as a splat scene (the reason is printed). */
TARNIX_API int LoadSplat(const wchar_t* path, int pathLength);
/* Writes min x, y, z, max x, y, z of every splat position loaded so far
 * (all loads widen one shared box). box untouched when id is not loaded. */
TARNIX_API void GetSplatBoundingBox(int id, double* box);
/* Drops a loaded scene; unknown ids are ignored. */
TARNIX_API void CloseSplat(int id);
/* Writes count splats of 59 floats each (position 3, degree-0 colour 3,
 * opacity logit 1, log scales 3, rotation x, y, z, w 4, then 45 higher
 * spherical-harmonics coefficients, red, green, blue of each coefficient in
 * turn) as an SPZ file (asSpz) or a binary PLY file, with degree 3.
 * Returns false, with a message, when nothing or not all could be written. */
TARNIX_API bool SaveSplat(const wchar_t* path, const float* splats, int count, bool asSpz);
/* File kinds a splat scene can be written as. SPZ version 2 is what
 * SaveSplat writes and every SPZ reader takes; version 4 is the zstd
 * layout of current splat tools. */
#define TARNIX_SPLAT_PLY 0
#define TARNIX_SPLAT_SPZ2 2
#define TARNIX_SPLAT_SPZ4 4
/* Reads the splat file at inPath as LoadSplat does (without keeping it)
 * and writes it to outPath as `format` (TARNIX_SPLAT_*), keeping its
 * spherical-harmonics degree. Returns false, with a message, when the input
 * cannot be read, the format is unknown or the output cannot be written. */
TARNIX_API bool ConvertSplatFile(const wchar_t* inPath, const wchar_t* outPath, int format);
/* Opens a splat PLY file (UTF-8 path) to stream its vertices: ASCII or
 * binary of either byte order, properties of any type in any order, other
 * elements before or after the vertices. Returns its vertex count, or 0
 * (with a message) when it cannot be opened, has no vertices or not every
 * splat field, or is shorter than its header declares. Closes the file
 * opened before. */
TARNIX_API int OpenGaussianFile(const char* path);
/* Reads the next vertices in file order (callers read from start 0 on):
 * at most count, at most total - start, never past the last vertex.
 * positions receives 3 doubles and attributes 56 floats per vertex (colour,
 * opacity, scales, rotation x, y, z, w, then the rest coefficients with
 * coefficient k of channel c at 11 + 3k + c; floats beyond the file's
 * coefficients are left as they were); a null buffer is skipped. Returns
 * the number of vertices written, 0 when no file is open. */
TARNIX_API int ReadGaussianData(int start, int count, double* positions, float* attributes);
/* Closes the streaming file if one is open. */
TARNIX_API void CloseGaussianFile(void);

/* ---- Building QRN files ----------------------------------------------- */

/* Starts building a QRN file at path, discarding a build still running.
 * bounds must contain every point (min x, y, z, max x, y, z); expectedPoints
 * sizes the first preallocation (the files grow when it is too small); mode
 * is the file version written: 20 or 30 for points (uncompressed or
 * compressed), 21 or 31 for Gaussian splats. The file appears at path only
 * when the build completes; until then it is written next to it under
 * path + ".part", with a scratch file path + ".scratch". Returns 1, or 0 for
 * another mode, bounds that are not finite or are inverted, or files that
 * cannot be created. */
TARNIX_API int createQRN(const wchar_t* path, const double bounds[6], int64_t expectedPoints, unsigned mode);
/* Adds count points: xyz holds 3 doubles per point, attributes 5 bytes
 * (red, green, blue, intensity, class) and, in a splat build, extended 56
 * floats per point that become the point's attribute block; a null
 * attribute array gives zeros. Points outside the bounds are refused.
 * Returns 1, or 0 when no build takes points (none running, indexQRN
 * already called, or the build failed). */
TARNIX_API int addPoints(const double* xyz, const uint8_t* attributes, const float* extended, int count);
/* Compiles the levels of detail and writes the file in the background, then
 * ends the build. outlierRadius (0 to 1) drops leaf points with fewer than
 * 26 neighbours within it; minSpacing (0 to 10) drops leaf points closer
 * than it to one already kept; 0 turns either off. The third argument is
 * not used. Returns at once; poll getQRNProgress. */
TARNIX_API void indexQRN(double outlierRadius, double minSpacing, double unused);
/* which 0: points accepted so far; 1: points placed by the compile; any
 * other value: the stage, 0 idle, 1 compiling, 2 finalising. The stage is 1
 * from the return of indexQRN until the build has ended. */
TARNIX_API int64_t getQRNProgress(int which);
/* Stops the running build and returns once no engine thread works on it;
 * its scratch file and unfinished output are deleted. */
TARNIX_API void cancelQRN(void);
/* How the last build ended: 1 its file was written, -1 it failed or was
 * cancelled (the reason was printed on standard error), 0 while a build
 * runs or before any has ended. */
TARNIX_API int getQRNResult(void);

/* Temporary point cache: for points whose extent is not known in advance.
 * Add them, read back their count and box, start a build with that box,
 * then hand each batch to the build. One cache exists at a time; its file
 * is deleted when it is closed. */

/* Creates the cache file at path, closing and deleting an open cache
 * first. Returns 1, or 0 when the old cache could not be closed or the file
 * cannot be created. */
TARNIX_API int createTempCache(const wchar_t* path);
/* Appends count points as one batch (xyz 3 doubles, attributes 5 bytes per
 * point; null attributes give zeros). Positions are kept as 32-bit float
 * offsets from the first point ever added. Returns false when no cache is
 * open, count is negative, or the file cannot be written. */
TARNIX_API bool addCachePoints(const double* xyz, const uint8_t* attributes, int count);
/* Points added since createTempCache. */
TARNIX_API int64_t getCacheCount(void);
/* The box of the added points for the axis order (x, -z, y): min x, min -z,
 * min y, max x, max -z, max y. */
TARNIX_API void getCacheBoundingBox(double out[6]);
/* Makes the points added so far readable by transferCachePoints. */
TARNIX_API void rewindCache(void);
/* Hands batch number `batch` (0 for the first addCachePoints call) to the
 * running build, every point moved by to - from (null for no move), in
 * addPoints calls of at most 1,000,000 points. Returns 1 when the build took
 * every point, 0 without a cache or a build, or for a batch never added. */
TARNIX_API int transferCachePoints(int batch, const double from[3], const double to[3]);
/* Closes and deletes the cache file. Returns true, or false (keeping the
 * file) when it cannot be closed. */
TARNIX_API bool closeTempCache(void);

/* ---- Rendering ------------------------------------------------------- */

/* Sets the camera that render() draws with. window picks whose chosen nodes
 * are drawn (the window given to setCamera); view and projection are
 * column-major. renderViewport (x, y, width, height) sizes the offscreen
 * image; outputViewport is where it lands in the bound framebuffer, so a
 * larger render size supersamples. lightState 0 draws colours as they are,
 * 1 lights them, 2 draws the lighting alone in grey; the light shines along
 * lightVector (3 floats, world space). reinitialise makes the next render()
 * rebuild its GL objects (pass it after recreating the GL context). Ignored
 * before initEngine or when a pointer is null. */
TARNIX_API void setRenderCamera(int window, const double* view, const double* projection, const int* renderViewport,
                                const int* outputViewport, int lightState, const float* lightVector,
                                bool reinitialise);
/* Turns depth reprojection on for good: frames are still drawn with the
 * render camera, but each fragment takes the depth it has under this view
 * and projection (for CAD hosts that draw the image into their own view).
 * Uses the render camera set last. Ignored before initEngine. */
TARNIX_API void setSolidWorksProjectionMatrix(const double* view, const double* projection);
/* How a cloud is drawn and refined. detailPercent (default 30) loads finer
 * nodes when larger. pointSize (2) in pixels; pointRatio (5) grows sprites
 * with nearness when smoothing. rgb: 0 intensity as grey, 1 stored colour,
 * 2 intensity as hue. smoothing fills the gaps between points. red, green,
 * blue (percent), brightness and contrast (percent) adjust colours.
 * opacity: X-ray view when not 0; for a point cloud, 2 or more also loads
 * only every opacity-th point. useLasColours colours by the class table;
 * clipExempt exempts the cloud from the clip box. range (1000) is the eye
 * distance over which X-ray fades; strength (0.25) and whitePoint (0.5)
 * shape its composite. resolution snaps points to a grid of that size (0
 * off). splatMode (true) draws a splat cloud as splats. masterRed, Green,
 * Blue (0 to 1) tint every point by masterAlpha. Nothing for an unknown id. */
TARNIX_API void setPointCloudProperties(int cloudId, int detailPercent, float pointSize, float pointRatio, int rgb,
                                        bool smoothing, float red, float green, float blue, float brightness,
                                        float contrast, int opacity, bool useLasColours, bool clipExempt, float range,
                                        float strength, float whitePoint, float resolution, bool splatMode,
                                        float masterRed, float masterGreen, float masterBlue, float masterAlpha);
/* The cloud's placement: 16 doubles, column-major (identity by default). */
TARNIX_API void setPointCloudPosition(int cloudId, const double* matrix);
/* Scales the cloud by `scale` on every axis, applied before the placement. */
TARNIX_API void setScale(int cloudId, double scale);
/* When hide is not 0, the cloud's selected points are not drawn. */
TARNIX_API void setHideSelectedPoints(int cloudId, int hide);
/* A cloud whose mask is not 0 (low byte) is left out of volume selections. */
TARNIX_API void setMask(int cloudId, int mask);
/* Clips the next frame (and the level-of-detail passes until then) with a
 * box of six planes: planes holds 36 doubles, for each plane its outward
 * normal then a point on it, in world coordinates; colour is red, green,
 * blue, alpha (0 to 255) tinting the points inside by alpha. mode 0 hides
 * the points outside, 1 only tints the inside, 2 hides the outside and
 * marks the border in the colour. Lasts one frame: call it before every
 * render() that should clip. Nothing when a pointer is null. */
TARNIX_API void activateClipBox(const double* planes, const float* colour, int mode);
/* Colours the next frame by the distance to a plane (normal and a point on
 * it, 3 doubles each, world coordinates): distances from offset to offset +
 * shadDist run through colour1, colour2, colour3 (3 floats each, 0 to 1) or
 * the hue circle (hue), mixed with the point colour by blend (1 keeps the
 * point colour). repeat 0 clamps beyond the band, 1 keeps the point colour
 * there, 2 repeats the band. Lasts one frame. Nothing when a pointer is
 * null. */
TARNIX_API void activateShader(const double* planeNormal, const double* pointOnPlane, float blend, float offset,
                               float shadDist, int repeat, bool hue, const float* colour1, const float* colour2,
                               const float* colour3);
/* The class table: 1024 bytes, for each of 256 classes red, green, blue and
 * a hide byte (not 0: points of that class are not drawn nor selected). */
TARNIX_API void setLasClassifications(const unsigned char* table);
/* Limits later selections to points whose colour (each channel within
 * colourTolerance x 5) and/or intensity (within intensityTolerance x 5)
 * match reference (red, green, blue, intensity, spare: 5 bytes). With both
 * flags false, matching is off and the reference and tolerances are kept. */
TARNIX_API void activateMatch(bool matchColour, bool matchIntensity, const unsigned char* reference,
                              float colourTolerance, float intensityTolerance);
/* Makes the next region selection paint the points it reaches with the
 * tint (3 bytes), at density and blend percent, instead of selecting them. */
TARNIX_API void activateColourProcess(const unsigned char* tint, int density, int blend);
/* Makes the next region selection change the brightness (brightness true)
 * or contrast of the points it reaches by value / 2, instead of selecting
 * them. */
TARNIX_API void activateLuminanceProcess(int value, bool brightness);
/* ---- Selection ------------------------------------------------------- */

/* Selects (or with deselect, clears) the points of every enabled, unmasked
 * cloud inside a region given in world coordinates. count 4: a sphere
 * (centre, radius; only clouds that may write their file); count 15: an
 * oriented box (centre, then three axes each followed by its half-length),
 * or everything outside it with outside set. Other counts select nothing.
 * The clip box, colour match and class table limit the points taken; the
 * clip box, the match and an armed painter are used up by the call. With
 * the painter armed the points are painted instead of selected. */
TARNIX_API void selectPointsByVolume(const double* volume, int count, bool deselect, bool outside);
/* As selectPointsByVolume with a polygon drawn on the screen: the view and
 * projection matrices, the viewport (x, y, width, height) and vertexCount
 * (x, y) pixel pairs with y counted from the top. Fewer than 3 vertices
 * select nothing. Only clouds that may write their file take part. */
TARNIX_API void selectPointsByScreen(const double view[16], const double projection[16], const int viewport[4],
                                     const int* polygon, int vertexCount, bool deselect, bool outside);
/* Selects every point that the active filters let through. */
TARNIX_API void selectAllPoints(void);
/* Drops every selection. */
TARNIX_API void clearSelectedPoints(void);
/* Flips the selection of every point of every enabled, unmasked cloud. */
TARNIX_API void invertSelectedPoints(void);
/* Selected points over all enabled clouds. */
TARNIX_API int64_t getSelectedPointsCount(void);
/* Writes up to count selected points after the first offset ones: world
 * positions (3 doubles each), attributes (red, green, blue, intensity,
 * class: 5 bytes each) and, when extended is not null, a splat cloud's 56
 * attribute floats per point. */
TARNIX_API void getSelectedPoints(double* positions, uint8_t* attributes, float* extended, int64_t offset,
                                  int64_t count);
/* Sets flags[i] to 1 for every selected point i of the node and returns how
 * many; other entries are left as they are. 0 for an unknown id or index. */
TARNIX_API int getNodeSelections(uint8_t* flags, int cloudId, int nodeIndex);
/* Points held by the packed records of the nodes that window shows. */
TARNIX_API unsigned getWindowPointCount(unsigned window);
/* Writes up to count of those points after the first offset ones: cloud
 * positions (3 doubles each) and 5 attribute bytes each. */
TARNIX_API void getWindowPoints(unsigned window, double* positions, uint8_t* attributes, uint64_t offset,
                                uint64_t count);

/* ---- Edits --------------------------------------------------------------
 * Edits are written straight into the cloud's file; only nodes stored
 * uncompressed (versions 20 and 21) are changed. Before a node is rewritten
 * its old bytes go into a journal beside the file ("<file>-journal"), so a
 * crash never leaves a half-written node: opening a file with a journal
 * rolls the unfinished edit back. A cloud that cannot write its file keeps
 * its edits in memory. */

/* Hides the selected points of every enabled, unmasked cloud that may write
 * its file; they stay in the file behind each node's point count. */
TARNIX_API void deleteSelectedPoints(void);
/* Brings back every deleted point of the cloud, also after reopening. */
TARNIX_API void restorePointCloud(int cloudId);
/* Sets the class of every selected point to the low byte of value. */
TARNIX_API void setLasValueOnSelectedPoints(int value);
/* Grades the colours of every point of the cloud and stores them, when its
 * colour mode is 1 (stored colour): contrast around pivot, saturation, hue,
 * then per channel lift, gain, offset and gamma with the white balance of
 * temperature (hundreds of kelvin), and an optional filmic tone map. */
TARNIX_API void bakeColours(int cloudId, double liftR, double liftG, double liftB, double gainR, double gainG,
                            double gainB, double offsetR, double offsetG, double offsetB, double gammaR,
                            double gammaG, double gammaB, double contrast, double pivot, double saturation,
                            double hue, double temperature, bool toneMap);

/* Draws every enabled cloud into the bound framebuffer with the render
 * camera, on the thread whose OpenGL 4.5 context is current; the first call
 * creates the engine's GL objects in that context. Writes colour and depth
 * only where points are. Nothing before initEngine or setRenderCamera. */
TARNIX_API void render(void);
/* Saves the next frame's offscreen image (render size, before compositing)
 * as a plain-text PPM file at path. The path is copied. A path that cannot
 * be opened prints a message and writes nothing. */
TARNIX_API void savePPMImage(const wchar_t* path);

/* ---- Edit history ------------------------------------------------------ */

/* Starts recording a step (or goes on with the one being recorded): every
 * node a selection or an edit changes keeps its prior state once. mode 0
 * keeps selection bits, 1 point counts, 2 node data in undo files
 * "undo_<n>" in folder (refused per node while 1 GiB or less is free). */
TARNIX_API void startHistoryRecording(const wchar_t* folder, int mode);
/* Ends recording; 1 when a step was pushed onto the undo stack, else 0. */
TARNIX_API int stopHistoryRecording(void);
/* Queue the application of the newest undo (redo) step on a worker; the
 * reverse step goes onto the other stack. Nothing when the stack is empty. */
TARNIX_API void undo(void);
TARNIX_API void redo(void);
/* Discards both stacks (also done when any cloud is closed). */
TARNIX_API void clearHistory(void);

/* ---- Picking ----------------------------------------------------------- */

/* The drawn point nearest to the ray through window pixel (x, y) (origin top
 * left) of the last frame drawn with view, projection and viewport. On entry
 * result[3] holds the largest acceptable score; on success result[0..2] is
 * the point in world coordinates, result[3] its score and attributes its R,
 * G, B, intensity and class. Returns the id of the cloud holding it, or -1. */
TARNIX_API int findClosestPoint(const double view[16], const double projection[16], const int viewport[4], int x,
                                int y, double result[4], uint8_t attributes[5]);

/* The points of cloud A (thinned to every 25th) that lie near points of
 * cloud B, in world coordinates, at most maxResults of them (3 doubles each
 * in out). Returns the number written. */
TARNIX_API int doPointCloudCollision(int cloudA, int cloudB, int maxResults, double* out);
/* The points of the cloud (every 10th) near the corners of the triangles
 * (9 doubles each, taken through matrix into world coordinates), at most
 * maxResults of them. Returns the number written to out. */
TARNIX_API int doMeshCollision(int cloudId, int maxResults, double* out, const double* triangles, int triangleCount,
                               const double matrix[16]);
/* Stores in every point within distance of a triangle's plane, inside the
 * prism over the triangle, the class |offset| / distance x 15 (x 255 in
 * version-17 files). Returns when done or aborted. */
TARNIX_API void classifyPointsByDistance(const double* triangles, int triangleCount, const double matrix[16],
                                         double distance);
/* Stops a running classifyPointsByDistance before its next triangle. */
TARNIX_API void abortPointsByDistance(void);

/* ---- Unity native rendering plugin ------------------------------------ */

#if defined(_WIN32)
#  define TARNIX_UNITY_CALL __stdcall
#else
#  define TARNIX_UNITY_CALL
#endif
struct IUnityInterfaces;
/* The render event a Unity host issues on its render thread. */
typedef void(TARNIX_UNITY_CALL* TarnixRenderEvent)(int eventId);

/* Called by Unity when it loads the library: keeps the host's interfaces and
 * listens to its graphics device events. The engine still needs initEngine. */
TARNIX_API void TARNIX_UNITY_CALL UnityPluginLoad(struct IUnityInterfaces* interfaces);
/* Stops listening to device events; render events still draw. */
TARNIX_API void TARNIX_UNITY_CALL UnityPluginUnload(void);
/* The render event: whatever its id, it draws one frame with render(). */
TARNIX_API TarnixRenderEvent TARNIX_UNITY_CALL GetRenderEventFunc(void);

/* ---- The GL loader ----------------------------------------------------- */

/* GLEW's entry points as the engine links them, so that a host can share
 * the engine's loader instead of linking its own; the types are GLEW's
 * (GLenum is unsigned int, GLboolean and GLubyte unsigned char). Set
 * glewExperimental before glewInit as with GLEW. */
#if defined(_WIN32)
#  define TARNIX_GLEW_CALL __stdcall
#else
#  define TARNIX_GLEW_CALL
#endif
TARNIX_API extern unsigned char glewExperimental;
TARNIX_API unsigned int TARNIX_GLEW_CALL glewInit(void);
TARNIX_API unsigned char TARNIX_GLEW_CALL glewIsSupported(const char* name);
TARNIX_API unsigned char TARNIX_GLEW_CALL glewGetExtension(const char* name);
TARNIX_API const unsigned char* TARNIX_GLEW_CALL glewGetString(unsigned int name);
TARNIX_API const unsigned char* TARNIX_GLEW_CALL glewGetErrorString(unsigned int error);
#if defined(_WIN32)
/* The WGL extensions (exported like the rest; the macro keeps these lines
 * apart from the lists of the other platforms' exports). */
#  define TARNIX_WGL_API TARNIX_API
TARNIX_WGL_API unsigned int TARNIX_GLEW_CALL wglewInit(void);
TARNIX_WGL_API unsigned char TARNIX_GLEW_CALL wglewIsSupported(const char* name);
TARNIX_WGL_API unsigned char TARNIX_GLEW_CALL wglewGetExtension(const char* name);
#else
/* The GLX extensions. */
TARNIX_API unsigned int TARNIX_GLEW_CALL glxewInit(void);
TARNIX_API unsigned char TARNIX_GLEW_CALL glxewIsSupported(const char* name);
TARNIX_API unsigned char TARNIX_GLEW_CALL glxewGetExtension(const char* name);
#endif

#ifdef __cplusplus
}
#endif

#endif /* TARNIX_ENGINE_H */
