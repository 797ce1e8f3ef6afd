import './style.css';
import { boot } from './boot.js';

boot();
