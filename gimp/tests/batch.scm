; Every case of the GIMP tests in one batch run, so that GIMP starts once.
; Defined before this is loaded: samples-dir, work-dir and results-file. Each
; case writes what GIMP made of it to the results file, for the checker:
;   case NAME ok | case NAME error MESSAGE
;   image NAME WIDTH HEIGHT BASE-TYPE LAYERS COLOURS, then a line of the
;     colour map's bytes; the indices, row by row, in WORK/image-NAME.data
;   thumbnail NAME WIDTH HEIGHT

(define results (open-output-file results-file))

(define (say . items)
  (for-each (lambda (item) (display item results) (display " " results)) items)
  (newline results))

(define (in-work name) (string-append work-dir "/" name))

(define (base-name path)
  (let loop ((rest (string->list path)) (name '()))
    (cond ((null? rest) (list->string (reverse name)))
          ((char=? (car rest) #\/) (loop (cdr rest) '()))
          (else (loop (cdr rest) (cons (car rest) name))))))

; Runs thunk; its value, or the error's message as (error MESSAGE).
(define (attempt thunk)
  (call/cc
    (lambda (return)
      (let ((kept *error-hook*))
        (set! *error-hook*
              (lambda (message . irritants)
                (set! *error-hook* kept)
                (return (list 'error message))))
        (let ((value (thunk)))
          (set! *error-hook* kept)
          (list 'ok value))))))

(define (run-case name thunk)
  (let ((outcome (attempt thunk)))
    (if (eq? (car outcome) 'ok)
        (say "case" name "ok")
        (say "case" name "error" (cadr outcome)))
    outcome))

(define (say-vector vector)
  (let loop ((i 0))
    (when (< i (vector-length vector))
      (display (vector-ref vector i) results)
      (display " " results)
      (loop (+ i 1))))
  (newline results))

; The indices go to a file of GIMP's raw format, a byte a pixel: reading
; them through the procedure database a pixel at a time takes seconds.
(define (say-image name image)
  (let ((drawable (car (gimp-image-get-active-drawable image)))
        (map (gimp-image-get-colormap image))
        (indices (in-work (string-append "image-" name ".data"))))
    (say "image" name (car (gimp-image-width image)) (car (gimp-image-height image))
         (car (gimp-image-base-type image)) (car (gimp-image-get-layers image)) (/ (car map) 3))
    (say-vector (cadr map))
    (file-raw-save2 RUN-NONINTERACTIVE image drawable indices indices 0 0)))

(define (open-file path) (car (gimp-file-load RUN-NONINTERACTIVE path (base-name path))))

(define (open-and-say name path)
  (let ((outcome (run-case name (lambda () (open-file path)))))
    (when (eq? (car outcome) 'ok) (say-image name (cadr outcome)))))

; An indexed image of width x height whose pixel (x, y) is index
; (3x + 5y) mod colours, colour i being (37i + 11, 91i + 5, 255 - 13i) mod 256:
; the checker works out the same.
(define (pattern-colours colours)
  (let ((map (make-vector (* 3 colours) 0)))
    (let loop ((i 0))
      (when (< i colours)
        (vector-set! map (* 3 i) (modulo (+ (* 37 i) 11) 256))
        (vector-set! map (+ (* 3 i) 1) (modulo (+ (* 91 i) 5) 256))
        (vector-set! map (+ (* 3 i) 2) (modulo (- 255 (* 13 i)) 256))
        (loop (+ i 1))))
    map))

(define (make-pattern width height colours layer-type)
  (let* ((image (car (gimp-image-new width height INDEXED)))
         (layer (car (gimp-layer-new image width height layer-type "pattern" 100
                                     LAYER-MODE-NORMAL))))
    (gimp-image-set-colormap image (* 3 colours) (pattern-colours colours))
    (gimp-image-insert-layer image layer 0 0)
    (let rows ((y 0))
      (when (< y height)
        (let columns ((x 0))
          (when (< x width)
            (let ((index (modulo (+ (* 3 x) (* 5 y)) colours)))
              (if (= layer-type INDEXEDA-IMAGE)
                  (gimp-drawable-set-pixel layer x y 2 (vector index 255))
                  (gimp-drawable-set-pixel layer x y 1 (vector index))))
            (columns (+ x 1))))
        (rows (+ y 1))))
    image))

(define (save-as name image depth planar tags . given)
  (define background (if (null? given) "" (car given)))
  (run-case name
            (lambda ()
              (file-kt9-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                             (in-work (string-append name ".kt9")) (string-append name ".kt9")
                             depth planar tags background))))

(define (save-pattern name width height colours depth planar tags)
  (save-as name (make-pattern width height colours INDEXED-IMAGE) depth planar tags))

; Every sample as GIMP opens it, by its extension, and one by its signature alone.
(for-each (lambda (path) (open-and-say (base-name path) path))
          (cadr (file-glob (string-append samples-dir "/*.kt9") 1)))
(open-and-say "by-signature" (in-work "picture-by-signature"))

(let ((outcome (run-case "thumbnail"
                         (lambda () (file-kt9-load-thumb (string-append samples-dir "/picture.kt9")
                                                         128)))))
  (when (eq? (car outcome) 'ok)
    (let ((values (cadr outcome)))
      (say "thumbnail" "thumbnail" (cadr values) (caddr values))
      (say-image "thumbnail" (car values)))))

; Damaged files: GIMP's error must carry the library's message.
(for-each (lambda (path) (run-case (base-name path) (lambda () (open-file path))))
          (cadr (file-glob (in-work "damaged-*.kt9") 1)))

; Indexed pictures made in GIMP and saved.
(save-pattern "packed" 13 7 5 0 0 "")
(save-pattern "planar" 16 5 16 0 1 "")
(save-pattern "deep" 9 4 2 8 0 "")
(let ((image (make-pattern 8 2 2 INDEXED-IMAGE)))
  (save-as "given" image 0 0 "AUTH=me\\x00\\\\\nNOTE=\n")
  (save-as "given-again" image 0 0 ""))

; Tags kept from the file opened, also through an XCF file, and through
; gimp-file-save, which finds the plug-in by the extension and leaves its own
; arguments at their defaults.
(let ((image (open-file (string-append samples-dir "/tags.kt9"))))
  (save-as "kept" image 0 0 "")
  (run-case "kept-by-extension"
            (lambda ()
              (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                              (in-work "kept-by-extension.kt9") "kept-by-extension.kt9")))
  (gimp-xcf-save 0 image (car (gimp-image-get-active-drawable image)) (in-work "tags.xcf")
                 "tags.xcf")
  (save-as "kept-xcf" (car (gimp-xcf-load 0 (in-work "tags.xcf") "tags.xcf")) 0 0 ""))

; The image's comment as it stands: "comment NAME TEXT", or "comment NAME"
; for none.
(define (say-comment name image)
  (let ((names (cadr (gimp-image-get-parasite-list image))))
    (if (member "gimp-comment" names)
        (say "comment" name (caddr (car (gimp-image-get-parasite image "gimp-comment"))))
        (say "comment" name))))

; A planar file opened and saved with the defaults stays planar.
(let ((image (open-file (string-append samples-dir "/planar.kt9"))))
  (run-case "planar-by-extension"
            (lambda ()
              (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                              (in-work "planar-by-extension.kt9") "planar-by-extension.kt9"))))

; Cropped to a width that is no multiple of 8, it is saved packed, not refused.
(let ((image (open-file (string-append samples-dir "/planar.kt9"))))
  (gimp-image-crop image 60 4 0 0)
  (run-case "planar-cropped"
            (lambda ()
              (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                              (in-work "planar-cropped.kt9") "planar-cropped.kt9"))))

; A NOTE of text is the image's comment, and an edited comment the file's NOTE.
(say-comment "tags-opened" (open-file (string-append samples-dir "/tags.kt9")))
(save-pattern "noted" 8 2 2 0 0 "AUTH=me\nNOTE=seen in GIMP, \\\\ too\n")
(say-comment "noted-opened" (open-file (in-work "noted.kt9")))
(let ((image (open-file (string-append samples-dir "/tags.kt9"))))
  (gimp-image-attach-parasite image (list "gimp-comment" 1 "edited in Image Properties"))
  (run-case "commented"
            (lambda ()
              (gimp-file-save RUN-NONINTERACTIVE image (car (gimp-image-get-active-drawable image))
                              (in-work "commented.kt9") "commented.kt9"))))

; Refused saves, each aimed at a file that must stay as it is.
(save-pattern "too-shallow" 4 4 5 2 0 "")
(save-pattern "bad-tags" 4 4 2 0 0 "AUTHOR")

; RGB, grey and transparent images, converted; GIMP's PNG of each beside it
; for the checker to give kt9conv.
(define (plasma-image width height seed)
  (let* ((image (car (gimp-image-new width height RGB)))
         (layer (car (gimp-layer-new image width height RGB-IMAGE "plasma" 100
                                     LAYER-MODE-NORMAL))))
    (gimp-image-insert-layer image layer 0 0)
    (plug-in-plasma RUN-NONINTERACTIVE image layer seed 4.0)
    image))

(define (with-soft-hole image)
  (let ((layer (car (gimp-image-get-active-drawable image))))
    (gimp-layer-add-alpha layer)
    (gimp-image-select-ellipse image CHANNEL-OP-REPLACE 8 6 30 20)
    (gimp-selection-feather image 10)
    (gimp-drawable-edit-clear layer)
    (gimp-selection-none image)
    image))

(define (save-converted name image depth planar background)
  (let ((drawable (car (gimp-image-get-active-drawable image)))
        (png (in-work (string-append name ".png"))))
    (file-png-save2 RUN-NONINTERACTIVE image drawable png png 0 9 0 0 0 0 0 0 1)
    (save-as name image depth planar "" background)))

(save-converted "rgb" (plasma-image 64 40 1) 0 0 "")
(save-converted "rgb-16" (plasma-image 64 40 2) 4 0 "")
(save-converted "rgb-planar" (plasma-image 64 40 3) 4 1 "")
(save-converted "rgb-photo-size" (plasma-image 400 300 4) 0 0 "")
(let ((image (plasma-image 64 40 5)))
  (gimp-image-convert-grayscale image)
  (save-converted "grey" image 0 0 ""))
(save-converted "rgba" (with-soft-hole (plasma-image 64 40 6)) 0 0 "#102030")
(let ((image (make-pattern 4 4 2 INDEXEDA-IMAGE)))
  (save-converted "indexed-transparent" image 0 0 ""))
(save-as "bad-background" (plasma-image 8 8 7) 0 0 "" "navy")

(say "done")
(close-output-port results)
