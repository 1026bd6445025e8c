// The box in 3D: its edges, the particles coloured by speed, and a brief
// flash where a particle met a wall. The box's z axis (its long one) points up.
//
// A particle is one point drawn as a shaded sphere sprite, so a frame costs one
// vertex per particle (a sphere mesh costs a hundred or more triangles each).
// At most `drawnLimit` particles are drawn: above that an even sample of them
// (every k-th), so the page keeps its frame rate at every accepted N while the
// physics and the numbers use them all.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

const flashCount = 400;   // flashes alive at once
const flashLife = 0.25;   // seconds a flash takes to fade
export const drawnLimit = 20000;

// Slow blue through green to fast red.
function speedColour(fraction, colour) {
  const t = Math.min(Math.max(fraction, 0), 1);
  colour.setHSL((1 - t) * 0.66, 0.9, 0.5);
  return colour;
}

// The kind's hue, lighter the faster.
function kindColour(kind, fraction, colour) {
  const t = Math.min(Math.max(fraction, 0), 1);
  colour.setHSL(kind ? 0.08 : 0.6, 0.95, 0.3 + 0.45 * t);
  return colour;
}

// A white disc shaded as a sphere lit from the upper left; the point's colour
// tints it, and its transparent corners are cut away (alphaTest).
function sphereSprite() {
  const size = 64;
  const canvas = document.createElement('canvas');
  canvas.width = canvas.height = size;
  const ctx = canvas.getContext('2d');
  const shade = ctx.createRadialGradient(size * 0.36, size * 0.34, size * 0.04, size / 2, size / 2, size / 2);
  shade.addColorStop(0, '#ffffff');
  shade.addColorStop(0.55, '#b8b8b8');
  shade.addColorStop(1, '#4a4a4a');
  ctx.fillStyle = shade;
  ctx.beginPath();
  ctx.arc(size / 2, size / 2, size / 2 - 1, 0, 2 * Math.PI);
  ctx.fill();
  const texture = new THREE.CanvasTexture(canvas);
  texture.colorSpace = THREE.SRGBColorSpace;
  return texture;
}

// The drawn particles' indices: all of them, or every k-th up to the limit.
export function drawnSample(n, limit = drawnLimit) {
  const drawn = Math.min(n, limit);
  const indices = new Uint32Array(drawn);
  for (let k = 0; k < drawn; ++k) indices[k] = Math.floor((k * n) / drawn);
  return indices;
}

export class BoxView {
  constructor(canvas) {
    this.canvas = canvas;
    // No multisampling: on a machine drawing WebGL on the CPU it costs as much
    // as the rest of the frame, and round sprites need little of it.
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: false, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x10141c);
    this.camera = new THREE.PerspectiveCamera(35, 1, 0.1, 5000);
    // Mouse: drag rotates, wheel zooms, right-drag pans; touch: one finger
    // rotates, two pinch and pan; keys (the canvas focused): see key().
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableDamping = true;
    canvas.addEventListener('keydown', (event) => this.key(event));
    this.colour = new THREE.Color();
    this.sprite = sphereSprite();
    this.flashAge = new Float32Array(flashCount).fill(flashLife);
    this.nextFlash = 0;
    this.lastTime = performance.now();
    this.sample = new Uint32Array(0);
    this.particleCount = 0;
  }

  // The box's z extent as the piston has moved it: its edges follow.
  setHeight(z) {
    if (!this.edges || !(z > 0) || z === this.extent[2]) return;
    const [x, y] = this.extent;
    this.extent[2] = z;
    this.scene.remove(this.edges);
    this.edges.geometry.dispose();
    const box = new THREE.BoxGeometry(x, z, y);
    box.translate(x / 2, z / 2, y / 2);
    this.edges = new THREE.LineSegments(new THREE.EdgesGeometry(box), this.edges.material);
    this.scene.add(this.edges);
  }

  // A new box of extents (x, y, z) with n particles drawn with `radius`.
  setBox(x, y, z, n, radius) {
    if (this.edges) {
      this.scene.remove(this.edges, this.particles, this.flashes);
      for (const object of [this.edges, this.particles, this.flashes]) object.geometry.dispose();
    }
    this.extent = [x, y, z];
    this.particleCount = n;
    this.sample = drawnSample(n);
    const box = new THREE.BoxGeometry(x, z, y);
    box.translate(x / 2, z / 2, y / 2);
    this.edges = new THREE.LineSegments(new THREE.EdgesGeometry(box),
      new THREE.LineBasicMaterial({ color: 0x8899aa }));
    const size = Math.max(radius, Math.min(x, y, z) / 30);
    const drawn = this.sample.length;
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(3 * drawn), 3)
      .setUsage(THREE.DynamicDrawUsage));
    geometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(3 * drawn).fill(1), 3)
      .setUsage(THREE.DynamicDrawUsage));
    // A point of size s spans s (h / 2) / depth pixels in a canvas h high; a
    // sphere of diameter d spans d (h / 2) / (depth tan(fov / 2)).
    const perspective = Math.tan((this.camera.fov / 2) * Math.PI / 180);
    this.particles = new THREE.Points(geometry, new THREE.PointsMaterial({
      size: (2 * size) / perspective, sizeAttenuation: true, map: this.sprite, vertexColors: true, alphaTest: 0.5,
    }));
    this.particles.frustumCulled = false;  // its bounds would be the first frame's, kept for good
    const flashGeometry = new THREE.BufferGeometry();
    flashGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(3 * flashCount), 3));
    flashGeometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(3 * flashCount), 3));
    this.flashes = new THREE.Points(flashGeometry, new THREE.PointsMaterial({
      size: (2.6 * size) / perspective, map: this.sprite, alphaTest: 0.5, vertexColors: true,
      transparent: true, blending: THREE.AdditiveBlending, depthWrite: false,
    }));
    this.flashes.frustumCulled = false;
    this.flashAge.fill(flashLife);
    this.scene.add(this.edges, this.particles, this.flashes);
    const tallest = Math.max(x, y, z);
    this.controls.target.set(x / 2, z / 2, y / 2);
    // Far enough along a view from slightly above that the tallest extent fits.
    const distance = 0.62 * tallest / Math.tan((this.camera.fov / 2) * Math.PI / 180);
    const direction = new THREE.Vector3(0.55, 0.22, 0.8).normalize();
    this.camera.position.copy(this.controls.target).addScaledVector(direction, distance);
    this.camera.near = tallest / 1000;
    this.camera.far = 20 * tallest;
    this.camera.updateProjectionMatrix();
    this.controls.update();
  }

  // How many particles are drawn, of how many.
  drawn() { return { drawn: this.sample.length, of: this.particleCount }; }

  // Turns the view about the box's long axis (radians) or nearer/farther
  // (factor above 1 moves away): the keyboard's rotate and zoom.
  turn(angle) {
    const offset = this.camera.position.clone().sub(this.controls.target);
    offset.applyAxisAngle(new THREE.Vector3(0, 1, 0), angle);
    this.camera.position.copy(this.controls.target).add(offset);
    this.controls.update();
  }

  // Left and right turn the box, up and down tilt the view, + and - zoom.
  key(event) {
    const step = Math.PI / 24;
    const actions = {
      ArrowLeft: () => this.turn(-step), ArrowRight: () => this.turn(step),
      ArrowUp: () => this.tilt(-step), ArrowDown: () => this.tilt(step),
      '+': () => this.zoom(1 / 1.15), '=': () => this.zoom(1 / 1.15), '-': () => this.zoom(1.15),
    };
    const action = actions[event.key];
    if (!action) return;
    event.preventDefault();
    action();
  }

  tilt(angle) {
    const offset = this.camera.position.clone().sub(this.controls.target);
    const axis = new THREE.Vector3().crossVectors(offset, this.camera.up).normalize();
    offset.applyAxisAngle(axis, angle);
    if (Math.abs(offset.clone().normalize().y) > 0.99) return;  // not over the pole
    this.camera.position.copy(this.controls.target).add(offset);
    this.controls.update();
  }

  zoom(factor) {
    const offset = this.camera.position.clone().sub(this.controls.target).multiplyScalar(factor);
    this.camera.position.copy(this.controls.target).add(offset);
    this.controls.update();
  }

  // positions: x, y, z per particle; speeds per particle; hits: x, y, z, axis.
  // Colours run from the slowest particle (blue) to the fastest (red) of the
  // frame. A frame of more than drawnLimit particles comes as the worker's
  // even sample of them, which is the drawn sample already.
  // With two kinds (`kinds`, 0 or 1 per particle) each has its hue, the first
  // blue and the second orange, lighter the faster.
  update(positions, speeds, hits, kinds = []) {
    const n = speeds.length;
    let slowest = Infinity, fastest = 0;
    for (let i = 0; i < n; ++i) slowest = Math.min(slowest, speeds[i]), fastest = Math.max(fastest, speeds[i]);
    const span = fastest - slowest || 1;
    const place = this.particles.geometry.attributes.position.array;
    const tint = this.particles.geometry.attributes.color.array;
    const sampled = n < this.particleCount;
    const sample = this.sample;
    for (let k = 0; k < sample.length && (sampled ? k : sample[k]) < n; ++k) {
      const i = sampled ? k : sample[k];
      place[3 * k] = positions[3 * i];
      place[3 * k + 1] = positions[3 * i + 2];
      place[3 * k + 2] = positions[3 * i + 1];
      if (kinds.length) kindColour(kinds[i], (speeds[i] - slowest) / span, this.colour);
      else speedColour((speeds[i] - slowest) / span, this.colour);
      tint[3 * k] = this.colour.r;
      tint[3 * k + 1] = this.colour.g;
      tint[3 * k + 2] = this.colour.b;
    }
    this.particles.geometry.attributes.position.needsUpdate = true;
    this.particles.geometry.attributes.color.needsUpdate = true;
    const flash = this.flashes.geometry.attributes.position.array;
    // The flashes of the frame's hits, at most as many as are alive at once.
    const first = Math.max(0, hits.length / 4 - flashCount);
    for (let h = 4 * first; h + 3 < hits.length; h += 4) {
      const f = this.nextFlash;
      this.nextFlash = (f + 1) % flashCount;
      flash[3 * f] = hits[h];
      flash[3 * f + 1] = hits[h + 2];
      flash[3 * f + 2] = hits[h + 1];
      this.flashAge[f] = 0;
    }
    this.flashes.geometry.attributes.position.needsUpdate = true;
  }

  render() {
    const now = performance.now();
    const dt = (now - this.lastTime) / 1000;
    this.lastTime = now;
    if (this.flashes) {
      const colour = this.flashes.geometry.attributes.color.array;
      for (let f = 0; f < flashCount; ++f) {
        this.flashAge[f] = Math.min(this.flashAge[f] + dt, flashLife);
        const glow = 1 - this.flashAge[f] / flashLife;
        colour[3 * f] = glow;
        colour[3 * f + 1] = glow * 0.55;
        colour[3 * f + 2] = glow * 0.15;
      }
      this.flashes.geometry.attributes.color.needsUpdate = true;
    }
    const width = this.canvas.clientWidth, height = this.canvas.clientHeight;
    if (this.canvas.width !== Math.floor(width * this.renderer.getPixelRatio()) ||
        this.canvas.height !== Math.floor(height * this.renderer.getPixelRatio())) {
      this.renderer.setSize(width, height, false);
      this.camera.aspect = width / Math.max(height, 1);
      this.camera.updateProjectionMatrix();
    }
    this.controls.update();
    // Where the camera is (distance from the box's centre, the angle round it),
    // for the page's tests of touch and keys.
    const offset = this.camera.position.clone().sub(this.controls.target);
    const camera = `${offset.length().toFixed(4)},${Math.atan2(offset.x, offset.z).toFixed(4)}`;
    if (this.canvas.dataset.camera !== camera) this.canvas.dataset.camera = camera;
    this.renderer.render(this.scene, this.camera);
  }
}
