// The box in 3D: its edges, the particles coloured by speed, and a brief
// flash where a particle met a wall. The box's z axis (its long one) points up.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

const flashCount = 400;   // flashes alive at once
const flashLife = 0.25;   // seconds a flash takes to fade

// Slow blue through green to fast red.
function speedColour(fraction, colour) {
  const t = Math.min(Math.max(fraction, 0), 1);
  colour.setHSL((1 - t) * 0.66, 0.9, 0.5);
  return colour;
}

export class BoxView {
  constructor(canvas) {
    this.canvas = canvas;
    this.renderer = new THREE.WebGLRenderer({ canvas, antialias: true, preserveDrawingBuffer: true });
    this.renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
    this.scene = new THREE.Scene();
    this.scene.background = new THREE.Color(0x10141c);
    this.camera = new THREE.PerspectiveCamera(35, 1, 0.1, 5000);
    this.controls = new OrbitControls(this.camera, canvas);
    this.controls.enableDamping = true;
    this.scene.add(new THREE.AmbientLight(0xffffff, 0.6));
    const light = new THREE.DirectionalLight(0xffffff, 1.6);
    light.position.set(1, 2, 3);
    this.scene.add(light);
    this.colour = new THREE.Color();
    this.matrix = new THREE.Matrix4();
    this.flashAge = new Float32Array(flashCount).fill(flashLife);
    this.nextFlash = 0;
    this.lastTime = performance.now();
  }

  // A new box of extents (x, y, z) with n particles drawn with `radius`.
  setBox(x, y, z, n, radius) {
    if (this.edges) this.scene.remove(this.edges, this.particles, this.flashes);
    this.extent = [x, y, z];
    const box = new THREE.BoxGeometry(x, z, y);
    box.translate(x / 2, z / 2, y / 2);
    this.edges = new THREE.LineSegments(new THREE.EdgesGeometry(box),
      new THREE.LineBasicMaterial({ color: 0x8899aa }));
    const size = Math.max(radius, Math.min(x, y, z) / 30);
    const sphere = new THREE.SphereGeometry(size, 12, 8);
    this.particles = new THREE.InstancedMesh(sphere, new THREE.MeshLambertMaterial(), n);
    this.particles.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    // Its bounds would be those of the first frame's matrices, kept for good.
    this.particles.frustumCulled = false;
    for (let i = 0; i < n; ++i) this.particles.setColorAt(i, this.colour.set(0xffffff));
    const flashGeometry = new THREE.BufferGeometry();
    flashGeometry.setAttribute('position', new THREE.BufferAttribute(new Float32Array(3 * flashCount), 3));
    flashGeometry.setAttribute('color', new THREE.BufferAttribute(new Float32Array(3 * flashCount), 3));
    this.flashes = new THREE.Points(flashGeometry, new THREE.PointsMaterial({
      size: size * 2.5, vertexColors: true, transparent: true, blending: THREE.AdditiveBlending,
      depthWrite: false,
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
    this.camera.far = 20 * tallest;
    this.camera.updateProjectionMatrix();
    this.controls.update();
  }

  // positions: x, y, z per particle; speeds per particle; hits: x, y, z, axis.
  // Colours run from the slowest particle (blue) to the fastest (red) of the frame.
  update(positions, speeds, hits) {
    const n = speeds.length;
    let slowest = Infinity, fastest = 0;
    for (let i = 0; i < n; ++i) slowest = Math.min(slowest, speeds[i]), fastest = Math.max(fastest, speeds[i]);
    const span = fastest - slowest || 1;
    for (let i = 0; i < n; ++i) {
      this.matrix.makeTranslation(positions[3 * i], positions[3 * i + 2], positions[3 * i + 1]);
      this.particles.setMatrixAt(i, this.matrix);
      this.particles.setColorAt(i, speedColour((speeds[i] - slowest) / span, this.colour));
    }
    this.particles.instanceMatrix.needsUpdate = true;
    this.particles.instanceColor.needsUpdate = true;
    const place = this.flashes.geometry.attributes.position.array;
    for (let h = 0; h + 3 < hits.length; h += 4) {
      const f = this.nextFlash;
      this.nextFlash = (f + 1) % flashCount;
      place[3 * f] = hits[h];
      place[3 * f + 1] = hits[h + 2];
      place[3 * f + 2] = hits[h + 1];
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
    this.renderer.render(this.scene, this.camera);
  }
}
